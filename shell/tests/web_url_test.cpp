/*
 * Checks that parse_web_url accepts absolute addresses and that serialize_without_credentials
 * writes them back in one normal form, that malformed inputs yield no value, and that the parsed
 * username and password keep their percent-escapes until percent_decode is applied. Every test
 * works directly on the returned WebUrl, with no shared state.
 */
#include "app/web_url.h"

#include <gtest/gtest.h>

namespace vellumark {
namespace {

TEST(WebUrl, WrittenAsTheUrlStandardWritesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTP://EXAMPLE.COM:80/A?B#C", "http://example.com/A?B#C"},
      {"https://h:443/", "https://h/"},
      {"https://h:0443/", "https://h/"},
      {"http://h:8080", "http://h:8080/"},
      {"http://user:pa%20ss@h/p", "http://h/p"},
      {"http://a@b@h/", "http://h/"},
      {"  http://h/ \n", "http://h/"},
      {"ht\ntp://h/a\tb", "http://h/ab"},
      {"http://h/a b/\"<>`{}^|", "http://h/a%20b/%22%3C%3E%60%7B%7D%5E|"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/%zz?a=%E9", "http://h/%zz?a=%E9"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e%2E/c", "http://h/c"},
      {"http://h/a/..", "http://h/"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http:h/x", "http://h/x"},
      {"http:///h/x", "http://h/x"},
      {"http://h?q r'", "http://h/?q%20r%27"},
      {"http://h#f g`", "http://h/#f%20g%60"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
      {"http://[2001:DB8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://B\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"ftp://h:21/x", "ftp://h/x"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/etc", "file:///etc"},
      {"file:c:\\x", "file:///c:/x"},
      {"mailto:a@b", "mailto:a@b"},
      {"foo://h:1/p", "foo://h:1/p"},
      {"foo:/.//x", "foo:/.//x"},
      {"foo:/", "foo:/"},
      {"foo://", "foo://"},
      {"foo:/..//", "foo:/.//"},
      {"data:text/plain,a b", "data:text/plain,a b"},
  };
  // ASSERT rather than EXPECT: the first input that fails to parse ends the test, since the
  // serialization check would dereference an empty optional.
  for (const auto& [input, expected] : cases) {
    const std::optional<WebUrl> url = parse_web_url(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(serialize_without_credentials(*url), expected) << input;
  }
}

TEST(WebUrl, RefusesWhatIsNoAbsoluteAddress) {
  // Each must give no value: no scheme or no host, a port above 65535 or holding a letter, a space
  // or percent sign in the host, an unclosed or too short IPv6 literal, and hosts whose final
  // label is numeric but not a valid IPv4 address.
  for (const char* input :
       {"", "not a url", "/relative", "1http://h", "http://", "http://:80/", "http://h:65536/",
        "http://h:8a/", "http://a b/", "http://[::1/", "http://[1:2]/", "http://1.2.3.256/",
        "http://1.2.3.4.5/", "http://a.1/", "http://h%25/", "http://@/", "http://ex%00ample/"}) {
    EXPECT_FALSE(parse_web_url(input).has_value()) << input;
  }
}

TEST(WebUrl, KeepsCredentialsAsWritten) {
  // The first colon splits user from password, so the second colon stays in the password, and %40
  // is stored as written; only percent_decode turns it into @.
  const std::optional<WebUrl> url = parse_web_url("http://us%40er:p:w@h/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "us%40er");
  EXPECT_EQ(url->password, "p:w");
  EXPECT_EQ(percent_decode(url->username), "us@er");
}

}  // namespace
}  // namespace vellumark
