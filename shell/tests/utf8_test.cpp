#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellumark {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFFFD;
  return out;
}

TEST(Utf8, WellFormedTextPassesUnchanged) {
  for (const std::string text : {"", "plain ascii", "鹭岚", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                                 "\xEF\xBF\xBD", "\xED\x9F\xBF", "\xEE\x80\x80"}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(to_valid_utf8(text), text);
  }
}

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      // The worked example of the Unicode standard's replacement practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
      {"\xC0\xAF", replaced(2)},             // overlong lead bytes are never valid
      {"\xE0\x80\xAF", replaced(3)},         // overlong three-byte form
      {"\xED\xA0\x80", replaced(3)},         // a surrogate
      {"\xF4\x90\x80\x80", replaced(4)},     // above U+10FFFF
      {"\xF0\x9F\x98", replaced(1)},         // cut short at the end: one subpart
      {"\xF0\x9F\x98x", replaced(1) + "x"},  // cut short before an ASCII byte
      {"\xE4\xBA\xE5\xB2\x9A", replaced(1) + "岚"},
      {"\xFF\xFE", replaced(2)},
      {"a\x80"
       "b",
       "a" + replaced(1) + "b"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace vellumark

namespace vellumark {
namespace {

TEST(Utf8, FirstFaultIsNamedWithItsIndex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ok"},
      {"pässwörd 秘密 😀", "ok"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"a\xE4\xB8(", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"ok\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xE4\xB8\xAD\xE4", "incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& [bytes, expected] : cases) {
    const Status s = check_utf8(bytes);
    EXPECT_EQ(s ? "ok" : s.error(), expected);
  }
}

}  // namespace
}  // namespace vellumark
