/*
 * Writes and reads the hand-over message and its framing. On the text side, the working directory
 * and arguments are joined with "|" and ended with a NUL; decoding cuts at the first NUL, repairs
 * the UTF-8 and splits at every bar. A frame is an 8-byte header, two little-endian 32-bit
 * numbers, followed by the text. The reply is one such number. parse_hand_over_header lets a
 * reader learn the byte count from the header alone and refuses counts above the cap.
 */
#include "base/handover.h"

#include "base/utf8.h"

namespace vellumark {
namespace {

void put_u32(std::string& out, uint32_t value) {
  // Least significant byte first: 0x01020304 becomes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t get_u32(std::string_view in) {
  uint32_t value = 0;
  // Needs at least four bytes; both callers check the size first.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(in[i]);
  return value;
}

}  // namespace

std::string encode_hand_over_text(std::string_view working_directory,
                                  std::span<const std::string> arguments) {
  std::string text(working_directory);
  for (const std::string& argument : arguments) {
    text += '|';
    text += argument;
  }
  text += '\0';
  return text;
}

SecondLaunch decode_hand_over_text(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  const std::string text = to_valid_utf8(bytes);
  SecondLaunch launch;
  size_t start = 0;
  // With no bar the whole text is the working directory and there are no arguments. "d|a||b|"
  // gives "d" and the arguments "a", "", "b", "".
  size_t bar = text.find('|');
  launch.working_directory = text.substr(0, bar);
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.arguments.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
  }
  return launch;
}

std::string encode_hand_over_frame(uint32_t data_id, std::string_view text) {
  std::string frame;
  frame.reserve(kHandOverHeaderSize + text.size());
  put_u32(frame, data_id);
  put_u32(frame, static_cast<uint32_t>(text.size()));
  frame += text;
  return frame;
}

Result<HandOverHeader> parse_hand_over_header(std::string_view header) {
  if (header.size() < kHandOverHeaderSize) return error("hand-over header cut short");
  HandOverHeader parsed{get_u32(header), get_u32(header.substr(4))};
  // Checked here so the reader can refuse the frame before allocating for it.
  if (parsed.byte_count > kHandOverMaxBytes) return error("hand-over message too large");
  return parsed;
}

std::string encode_hand_over_answer(uint32_t answer) {
  std::string out;
  put_u32(out, answer);
  return out;
}

uint32_t parse_hand_over_answer(std::string_view answer) {
  // A reply shorter than four bytes reads as 0, which never equals kHandOverAnswer.
  return answer.size() < kHandOverAnswerSize ? 0 : get_u32(answer);
}

}  // namespace vellumark
