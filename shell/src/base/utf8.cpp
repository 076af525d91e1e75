#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vellumark {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 when it is ill-formed; `consumed` is
// then the length of its maximal subpart (at least 1), the bytes one U+FFFD stands for.
size_t sequence_at(std::string_view s, size_t at, size_t& consumed) {
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < 0x80) {
    consumed = 1;
    return 1;
  }
  size_t trail = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  size_t next = at + 1;
  for (size_t i = 0; i < trail; ++i, ++next) {
    if (next >= s.size()) break;
    const auto byte = static_cast<uint8_t>(s[next]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
  }
  consumed = next - at;
  return consumed == trail + 1 ? consumed : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Big texts (reply bodies) are mostly ASCII: eight of those bytes are passed at a time.
  const auto ascii_word = [&bytes](size_t at) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return (word & 0x8080808080808080u) == 0;
  };
  for (size_t at = 0; at < bytes.size();) {
    if (at + 8 <= bytes.size() && ascii_word(at)) {
      at += 8;
      continue;
    }
    size_t consumed = 0;
    if (sequence_at(bytes, at, consumed) == 0) return false;
    at += consumed;
  }
  return true;
}

Status check_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    size_t consumed = 0;
    if (sequence_at(bytes, at, consumed) == 0) {
      const auto lead = static_cast<uint8_t>(bytes[at]);
      // A good start that the end of the bytes cut off, rather than a wrong byte.
      if (at + consumed == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
        return error("incomplete utf-8 byte sequence from index " + std::to_string(at));
      return error("invalid utf-8 sequence of " + std::to_string(consumed) + " bytes from index " +
                   std::to_string(at));
    }
    at += consumed;
  }
  return {};
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    size_t consumed = 0;
    if (sequence_at(bytes, at, consumed) == 0) {
      out += kReplacement;
    } else {
      out.append(bytes.substr(at, consumed));
    }
    at += consumed;
  }
  return out;
}

std::vector<size_t> utf8_piece_starts(std::string_view text, size_t piece_bytes) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += piece_bytes;
    // Back to the start of the character the cut falls in.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  }
  return starts;
}

}  // namespace vellumark
