#pragma once

// The message a later launch hands to the running copy: the text "working directory|arg|arg…"
// plus one NUL, framed for a stream socket with the message's data number and byte count, and
// answered with one number once the running copy has handled it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellumark {

// The data number of a second launch; other numbers are answered but not handled.
inline constexpr uint32_t kSecondLaunchDataId = 1542;
inline constexpr uint32_t kHandOverAnswer = 1;

inline constexpr size_t kHandOverHeaderSize = 8;
inline constexpr size_t kHandOverAnswerSize = 4;
// Far above what an argument list can hold on any system we run on; keeps a broken peer from
// making us allocate without bound.
inline constexpr uint32_t kHandOverMaxBytes = 16u * 1024 * 1024;

struct SecondLaunch {
  std::vector<std::string> arguments;
  std::string working_directory;
};

// UTF-8 text of the working directory, "|", the arguments joined with "|", then one NUL byte.
std::string encode_hand_over_text(std::string_view working_directory,
                                  std::span<const std::string> arguments);

// Reads up to the first NUL (all bytes when there is none), replaces invalid UTF-8 with U+FFFD and
// splits at every "|": the first piece is the working directory, the rest are the arguments, so
// an argument holding "|" arrives as several.
SecondLaunch decode_hand_over_text(std::string_view bytes);

struct HandOverHeader {
  uint32_t data_id = 0;
  uint32_t byte_count = 0;
};

// On the wire: data number and byte count as little-endian 32-bit numbers, then the bytes.
std::string encode_hand_over_frame(uint32_t data_id, std::string_view text);
// Fails for a byte count above kHandOverMaxBytes.
Result<HandOverHeader> parse_hand_over_header(std::string_view header);

std::string encode_hand_over_answer(uint32_t answer);
uint32_t parse_hand_over_answer(std::string_view answer);

}  // namespace vellumark
