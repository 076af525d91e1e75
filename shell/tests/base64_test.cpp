#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace vellumark {
namespace {

std::string decoded_or_error(std::string_view text) {
  const Result<std::string> r = base64_decode(text);
  return r ? "ok: " + *r : r.error();
}

TEST(Base64, KnownTexts) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00\x3F", 4), "//4APw=="},
  };
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(decoded_or_error(text), "ok: " + bytes);
  }
}

TEST(Base64, EveryNonCanonicalFormHasItsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // padding stripped, short or misplaced
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"Zg===", "Encoded text cannot have a 6-bit remainder."},
      {"Zg==Zg==", "Invalid byte 61, offset 2."},
      {"Z===", "Invalid byte 61, offset 1."},
      {"====", "Invalid byte 61, offset 0."},
      {"Zm8=Zm8=Zm8=", "Invalid byte 61, offset 3."},
      {"Zm9vYmFy====", "Invalid byte 61, offset 8."},
      {"Zm9v=g==", "Invalid byte 61, offset 4."},
      {"Zm9vY=A=", "Invalid byte 61, offset 5."},
      {"Zm9vYg=A", "Invalid byte 61, offset 6."},
      // characters outside the alphabet: white space, line breaks, the URL-safe alphabet
      {"Zm9v\nYmFy", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9vYmFy\n", "Invalid byte 10, offset 8."},
      {"Zm9vYmF\n", "Invalid byte 10, offset 7."},
      {" Zm9vYmFy ", "Invalid byte 32, offset 0."},
      {"Zm9-", "Invalid byte 45, offset 3."},
      {"Zm9_YmFy", "Invalid byte 95, offset 3."},
      {"Zm9vYmFy\xC3\xA9Zm9v", "Invalid byte 195, offset 8."},
      // a lone 6-bit remainder, whatever else is wrong before it
      {"Z", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9vY", "Encoded text cannot have a 6-bit remainder."},
      {"@m9vY", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9v@", "Invalid byte 64, offset 4."},
      // leftover bits in the last symbol
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmFyZh==", "Invalid last symbol 104, offset 9."},
      // padding is judged before the last symbol
      {"Zh", "Invalid padding"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded_or_error(text), expected) << text;
}

TEST(Base64, RoundTripsAnyBytes) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    const Result<std::string> back = base64_decode(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

// Random texts near the alphabet: whatever decodes is the one canonical text of its bytes, and
// whatever does not is refused with one of the four texts.
TEST(Base64, OnlyCanonicalTextsDecode) {
  const std::string symbols = "AQgwZh/+9=-_ \n";
  const std::regex refusal(
      R"(Invalid byte \d+, offset \d+\.|Encoded text cannot have a 6-bit remainder\.|)"
      R"(Invalid last symbol \d+, offset \d+\.|Invalid padding)");
  std::mt19937 random(7);
  int decoded = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text(random() % 14, '\0');
    for (char& c : text) c = symbols[random() % symbols.size()];
    // lean towards padding at the end, where the hard cases are
    if (!text.empty() && random() % 2) text.back() = '=';
    const Result<std::string> r = base64_decode(text);
    if (r) {
      ++decoded;
      EXPECT_EQ(base64_encode(*r), text);
    } else {
      EXPECT_TRUE(std::regex_match(r.error(), refusal)) << text << ": " << r.error();
    }
  }
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace vellumark
