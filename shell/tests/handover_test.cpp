/*
 * Pins the byte format used to hand a second launch's working directory and arguments to the
 * running instance. The text form is bar-separated and NUL-terminated. A frame puts an eight-byte
 * header of data number and byte count in front, and the answer is a four-byte number. Tests cover
 * decoding edge cases, the size limit on headers and round trips.
 */
#include "base/handover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumark {
namespace {

using namespace std::string_literals;

// The working directory comes first, each argument follows after a bar, and one NUL ends the text;
// with nothing at all only that NUL remains.
TEST(HandOverText, EncodesWorkingDirectoryThenArgumentsJoinedWithBarAndOneNul) {
  const std::vector<std::string> arguments = {"/usr/bin/vellumark-desktop", "a b", "鹭岚"};
  EXPECT_EQ(encode_hand_over_text("/home/u", arguments),
            "/home/u|/usr/bin/vellumark-desktop|a b|鹭岚\0"s);
  EXPECT_EQ(encode_hand_over_text("", {}), "\0"s);
}

TEST(HandOverText, DecodesUpToTheFirstNulAndSplitsAtEveryBar) {
  struct Case {
    std::string bytes;
    std::string working_directory;
    std::vector<std::string> arguments;
  };
  // Bytes after the first NUL are ignored, and a leading bar gives an empty directory. Bars are
  // never escaped, so empty or bar-only arguments come back as empty strings. Each malformed UTF-8
  // run becomes one three-byte replacement sequence.
  const Case cases[] = {
      {"/w|prog|a\0"s, "/w", {"prog", "a"}},
      {"/w|prog|a\0|junk\0more"s, "/w", {"prog", "a"}},
      {"/w|prog|a"s, "/w", {"prog", "a"}},  // no NUL at all: every byte counts
      {"\0/w|prog"s, "", {}},
      {"/w\0"s, "/w", {}},
      {"|prog\0"s, "", {"prog"}},
      // An argument holding "|" arrives split: this one then carries the installer switch.
      {"/w|prog|x|--quit-for-install\0"s, "/w", {"prog", "x", "--quit-for-install"}},
      // Empty arguments, and an argument that is "|" alone.
      {"/w|prog||\0"s, "/w", {"prog", "", ""}},
      {"/w|prog|||\0"s, "/w", {"prog", "", "", ""}},
      {"/w\xFF|pr\xC3og|\xF0\x9F\x98\0"s, "/w\xEF\xBF\xBD", {"pr\xEF\xBF\xBDog", "\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    const SecondLaunch launch = decode_hand_over_text(c.bytes);
    EXPECT_EQ(launch.working_directory, c.working_directory) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(launch.arguments, c.arguments) << ::testing::PrintToString(c.bytes);
  }
}

// Holds only while no argument contains a bar or NUL; an empty argument survives.
TEST(HandOverText, RoundTripsArgumentsWithoutBars) {
  const std::vector<std::string> arguments = {"prog", "", "--quit-for-install", "with space"};
  const SecondLaunch launch = decode_hand_over_text(encode_hand_over_text("/home/u", arguments));
  EXPECT_EQ(launch.working_directory, "/home/u");
  EXPECT_EQ(launch.arguments, arguments);
}

TEST(HandOverFrame, CarriesDataNumberAndByteCountLittleEndian) {
  const std::string text = encode_hand_over_text("/w", std::vector<std::string>{"p"});
  const std::string frame = encode_hand_over_frame(kSecondLaunchDataId, text);
  // The header is eight bytes: the data number, then the byte count, each four bytes
  // little-endian.
  ASSERT_EQ(frame.size(), kHandOverHeaderSize + text.size());
  EXPECT_EQ(frame.substr(0, 8), "\x06\x06\0\0\x05\0\0\0"s);  // 1542 = 0x0606, 5 bytes
  EXPECT_EQ(frame.substr(8), text);

  Result<HandOverHeader> header = parse_hand_over_header(frame);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->data_id, kSecondLaunchDataId);
  EXPECT_EQ(header->byte_count, text.size());
}

TEST(HandOverFrame, RefusesShortAndOversizedHeaders) {
  EXPECT_FALSE(parse_hand_over_header("\x06\x06\0\0\x05\0\0"s));
  EXPECT_TRUE(parse_hand_over_header(encode_hand_over_frame(7, "")));
  std::string largest = encode_hand_over_frame(kSecondLaunchDataId, "");
  // Only the byte count is overwritten: 0x01000000 is 16777216, and the limit includes it.
  largest.replace(4, 4, "\0\0\0\x01"s);  // exactly 16 MiB is still a message
  ASSERT_TRUE(parse_hand_over_header(largest));
  EXPECT_EQ(parse_hand_over_header(largest)->byte_count, 16u * 1024 * 1024);
  std::string oversized = encode_hand_over_frame(kSecondLaunchDataId, "");
  oversized.replace(4, 4, "\x01\0\0\x01"s);  // 16 MiB + 1
  EXPECT_FALSE(parse_hand_over_header(oversized));
}

TEST(HandOverAnswer, RoundTrips) {
  // A short answer parses as 0 rather than failing.
  EXPECT_EQ(encode_hand_over_answer(kHandOverAnswer), "\x01\0\0\0"s);
  EXPECT_EQ(parse_hand_over_answer(encode_hand_over_answer(kHandOverAnswer)), 1u);
  EXPECT_EQ(parse_hand_over_answer("\x01"), 0u);
}

}  // namespace
}  // namespace vellumark
