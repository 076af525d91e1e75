#include "base/utf8.h"

#include <gtest/gtest.h>

#include <set>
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

// The length of the character that starts with `lead`.
size_t character_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool character_start(unsigned char byte) { return (byte & 0xC0) != 0x80; }

TEST(Utf8, PiecesEndBetweenCharactersAndAreAsLongAsTheyCanBe) {
  // Characters of one to four bytes in a unit whose length divides none of the piece sizes
  // but 10, behind 0 to 3 bytes of lead: cuts fall at every place inside each character.
  const std::string unit = "a\xC3\xA9\xE8\xAF\x81\xF0\x9F\x98\x80";  // a é 证 😀
  std::set<std::pair<size_t, size_t>> cut_inside;  // (bytes into the character, its length)
  for (const size_t piece_bytes : {4, 5, 6, 7, 9, 10, 13, 256 << 10}) {
    for (size_t lead = 0; lead < 4; ++lead) {
      std::string text(lead, 'x');
      while (text.size() < 3 * piece_bytes + 20) text += unit;
      const std::string where =
          std::to_string(piece_bytes) + "-byte pieces, lead " + std::to_string(lead) + ", piece ";
      const std::vector<size_t> starts = utf8_piece_starts(text, piece_bytes);
      ASSERT_FALSE(starts.empty());
      EXPECT_EQ(starts.front(), 0u);
      for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        ASSERT_LT(starts[i], end) << where << i;
        EXPECT_LE(end - starts[i], piece_bytes) << where << i;
        if (end == text.size()) {
          EXPECT_EQ(i + 1, starts.size()) << where << i << " ends the text";
          continue;
        }
        ASSERT_TRUE(character_start(text[end])) << where << i << " ends inside a character";
        const size_t next = character_length(text[end]);
        EXPECT_GT(end + next - starts[i], piece_bytes) << where << i << " could hold one more";
        const size_t cut = starts[i] + piece_bytes;
        if (cut > end) cut_inside.emplace(cut - end, next);
      }
    }
  }
  const std::set<std::pair<size_t, size_t>> every_place = {{1, 2}, {1, 3}, {2, 3},
                                                           {1, 4}, {2, 4}, {3, 4}};
  EXPECT_EQ(cut_inside, every_place) << "the cuts this table makes";

  EXPECT_TRUE(utf8_piece_starts("", 4).empty());
  EXPECT_EQ(utf8_piece_starts("abcd", 4), std::vector<size_t>{0});
  EXPECT_EQ(utf8_piece_starts("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7), (std::vector<size_t>{0, 4}));
}

}  // namespace
}  // namespace vellumark
