#include "json/value_description.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace vellumark::json {
namespace {

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

// Filled from an included list; the binary search in hidden() needs it sorted by first, with
// ranges that do not overlap.
constexpr CodeRange kHidden[] = {
#include "json/unprintable_ranges.inc"
};

bool hidden(uint32_t cp) {
  // Finds the first range starting after cp; only the range just before it can contain cp.
  const auto* it = std::upper_bound(std::begin(kHidden), std::end(kHidden), cp,
                                    [](uint32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kHidden) && cp <= std::prev(it)->last;
}

// Decodes one UTF-8 sequence at `i`; a broken one yields U+FFFD and moves on by one byte.
uint32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The sequence length from the lead byte's high bits (0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx); a
  // continuation byte or any other lead gives 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? b0 : b0 & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only one byte is passed over, so the byte that broke the sequence is read again as a lead.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

std::string quoted_for_message(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const uint32_t cp = next_code_point(utf8, i);
    switch (cp) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (hidden(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(utf8.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string shortest_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as `value`, then laid out in plain decimal.
  char buf[64];
  // Scientific with no precision gives the shortest digits that read back to the same double, e.g.
  // "1.5e+00".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // Skips a '+' after the 'e', which from_chars does not take for integers.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  const auto length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // 1e20 gives digits "1" and point 21, so twenty zeros then ".0"; 1.5 gives "15" and point 1, so
  // "1.5"; 1e-7 gives point -6, so "0.0000001".
  if (point >= length) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0) {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  }
  return out;
}

}  // namespace vellumark::json
