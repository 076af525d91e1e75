/*
 * Writes bytes as standard Base64 with "=" padding and reads back only the canonical text of some
 * bytes. kValues maps every byte to its 6-bit value, or to kInvalid, and is built at compile time
 * from kAlphabet. Decoding runs in two passes: a fast loop over every whole 8-symbol block before
 * the last, which may hold symbols only, then a careful pass over the last block, where the rules
 * for padding and unused low bits are checked. Each failure names the offending byte and its
 * offset, or the layout rule that was broken.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace vellumark {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// All 256 byte values have an entry, so any input byte can index the table; "=" stays kInvalid and
// is handled on its own.
constexpr auto kValues = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}();

Error invalid_byte(size_t offset, uint8_t byte) {
  return error("Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 5 bytes reserve (7 / 3) × 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 0x3F];
  }
  // A short tail is padded: "M" gives "TQ==" and "Ma" gives "TWE=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 0x3F];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// The text is read in blocks of eight symbols; every block but the last holds symbols only.
// Which failure a text gets depends on that layout, so the checks keep its order.
Result<std::string> base64_decode(std::string_view text) {
  const size_t n = text.size();
  // A length of 8k+1 or 8k+5 leaves one lone symbol in a group of four, too few bits for a byte.
  // The last character is blamed first when it is neither "=" nor a symbol.
  if (n % 8 == 1 || n % 8 == 5) {
    const auto last = static_cast<uint8_t>(text.back());
    if (last != '=' && kValues[last] == kInvalid) return invalid_byte(n - 1, last);
    return error("Encoded text cannot have a 6-bit remainder.");
  }
  // Start of the last block, which is at most 8 characters long: a length of 12 gives 8, a length
  // of 8 gives 0, so the whole text goes to the careful pass. Empty text decodes to empty bytes.
  const size_t tail = n == 0 ? 0 : (n - 1) / 8 * 8;
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  uint32_t bits = 0;
  for (size_t i = 0; i < tail; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (kValues[b] == kInvalid) return invalid_byte(i, b);
    bits = bits << 6 | kValues[b];
    // After every fourth symbol the low 24 bits hold three whole bytes; the older bits above them
    // are never written out.
    if (i % 4 == 3)
      for (int shift : {16, 8, 0}) out += static_cast<char>(bits >> shift);
  }

  size_t symbols = 0;
  size_t padding = 0;
  size_t first_padding = 0;
  uint8_t last_symbol = 0;
  uint64_t tail_bits = 0;  // the tail's symbols packed from the top
  for (size_t i = tail; i < n; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t at = i - tail;
    if (b == '=') {
      // Padding may only stand third or fourth in a group of four.
      if (at % 4 < 2) return invalid_byte(padding > 0 ? first_padding : i, b);
      if (padding++ == 0) first_padding = i;
      continue;
    }
    // A symbol after padding is blamed on the first "=", not on the symbol itself.
    if (padding > 0) return invalid_byte(first_padding, '=');
    if (kValues[b] == kInvalid) return invalid_byte(i, b);
    last_symbol = b;
    // Packed from bit 63 down; at most 7 symbols can reach here, so the shift stays at 16 or
    // above.
    tail_bits |= uint64_t{kValues[b]} << (58 - 6 * symbols);
    ++symbols;
  }
  // Padding is required: "TQ" (2) and "TQ=" (3) both fail here.
  if ((symbols + padding) % 4 != 0) return error("Invalid padding");
  // Bits that fill whole bytes: 2 symbols are 12 bits, so 8; 3 symbols are 18 bits, so 16.
  const size_t whole_bits = symbols * 6 / 8 * 8;
  // Leftover bits must be zero: "TR==" shares the first byte of "TQ==" but sets a leftover bit, so
  // it fails; its offset is that of the last symbol.
  if ((tail_bits & (~uint64_t{0} >> whole_bits)) != 0)
    return error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                 std::to_string(tail + symbols - 1) + ".");
  for (size_t k = 0; k < whole_bits / 8; ++k) out += static_cast<char>(tail_bits >> (56 - 8 * k));
  return out;
}

}  // namespace vellumark
