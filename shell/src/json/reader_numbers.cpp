// The reader's numbers: integers kept exact with their sign, everything else a float, described
// in messages with its shortest digits.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/reader_messages.h"
#include "json/value_description.h"

namespace vellumark::json {
namespace {

// 1e0 … 1e308, each the double nearest to the power (what the literals would be).
const std::array<double, 309>& pow10_table() {
  // Filled once, on the first call, by reading each literal "1e<n>" with from_chars, so every
  // entry is correctly rounded rather than carrying the drift of repeated multiplication by ten.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (size_t n = 0; n < t.size(); ++n) {
      const std::string literal = "1e" + std::to_string(n);
      std::from_chars(literal.data(), literal.data() + literal.size(), t[n]);
    }
    return t;
  }();
  return table;
}

// true when `acc * 10 + digit` would pass `max`.
template <class T>
bool overflows(T acc, T digit, T max) {
  // Tests against max / 10 and max % 10 before multiplying, so nothing wraps: for uint64_t an
  // accumulator of 1844674407370955161 still takes a 5 but overflows on a 6.
  return acc >= max / 10 && (acc > max / 10 || digit > max % 10);
}

}  // namespace

// A number as the text gave it: a whole number keeps its sign and digits (past 64 bits, as
// written), anything with a fraction or an exponent is a float.
struct Reader::Number {
  enum class Kind { unsigned_integer, signed_integer, big_integer, floating } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view digits;  // a big integer's text, which JSON allows in one form only

  std::string describe() const {
    switch (kind) {
      case Kind::unsigned_integer:
        return "integer `" + std::to_string(u) + "`";
      case Kind::signed_integer:
        return "integer `" + std::to_string(i) + "`";
      case Kind::big_integer:
        return "integer `" + std::string(digits) + "`";
      case Kind::floating:
        break;
    }
    return "floating point `" + shortest_float(f) + "`";
  }
};

// Parses the number at pos_ only to word it for a message: "-5" gives "integer `-5`" and "2.50"
// gives "floating point `2.5`".
bool Reader::describe_number(std::string& found) {
  Number n;
  if (!parse_number(n)) return false;
  found = n.describe();
  return true;
}

// Expects pos_ on a character of the text; the start is kept for the big-integer and argument
// paths, which use the number's raw text.
bool Reader::parse_number(Number& out) {
  number_start_ = pos_;
  bool positive = true;
  if (text_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  if (pos_ == text_.size()) return fail(kEofValue, pos_);
  const char first = text_[pos_++];
  uint64_t significand = 0;
  if (first == '0') {
    // A leading zero takes no further digits, so "01" fails.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail(kInvalidNumber, peek_index());
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      // The digits so far stay in significand and pos_ still points at the digit that did not fit:
      // "18446744073709551616" hands over 1844674407370955161 with one digit left.
      if (overflows(significand, digit, std::numeric_limits<uint64_t>::max()))
        return parse_long_integer(positive, significand, out);
      ++pos_;
      significand = significand * 10 + digit;
    }
  } else {
    return fail(kInvalidNumber, pos_);
  }
  const char next = pos_ < text_.size() ? text_[pos_] : '\0';
  if (next == '.' || next == 'e' || next == 'E') {
    out.kind = Number::Kind::floating;
    return next == '.' ? parse_decimal(positive, significand, 0, out.f)
                       : parse_exponent(positive, significand, 0, out.f);
  }
  // "-0" is zero like "0".
  if (positive || significand == 0) {
    out.kind = Number::Kind::unsigned_integer;
    out.u = significand;
    return true;
  }
  // Negates in unsigned arithmetic: magnitudes up to 2^63 come out negative
  // ("-9223372036854775808" is INT64_MIN), larger ones wrap to a non-negative value and are kept
  // as text.
  const auto negated = static_cast<int64_t>(0 - significand);
  if (negated >= 0) {
    out.kind = Number::Kind::big_integer;
    out.digits = text_.substr(number_start_, pos_ - number_start_);
    return true;
  }
  out.kind = Number::Kind::signed_integer;
  out.i = negated;
  return true;
}

// Each digit past the accumulator counts as a power of ten, so the kept leading digits times
// 10^exponent stand for a float; a whole number keeps its exact text instead.
bool Reader::parse_long_integer(bool positive, uint64_t significand, Number& out) {
  int exponent = 0;
  while (pos_ < text_.size() && is_digit(text_[pos_])) {
    ++pos_;
    ++exponent;
  }
  const char next = pos_ < text_.size() ? text_[pos_] : '\0';
  if (next == '.' || next == 'e' || next == 'E') {
    out.kind = Number::Kind::floating;
    return next == '.' ? parse_decimal(positive, significand, exponent, out.f)
                       : parse_exponent(positive, significand, exponent, out.f);
  }
  out.kind = Number::Kind::big_integer;
  out.digits = text_.substr(number_start_, pos_ - number_start_);
  return true;
}

// Folds the fraction digits into the significand and lowers the exponent by one for each: "1.25"
// gives 125 and -2, added to any exponent carried from a long integer.
bool Reader::parse_decimal(bool positive, uint64_t significand, int exponent_before, double& out) {
  ++pos_;  // '.'
  int exponent_after = 0;
  while (pos_ < text_.size() && is_digit(text_[pos_])) {
    const auto digit = static_cast<uint64_t>(text_[pos_] - '0');
    if (overflows(significand, digit, std::numeric_limits<uint64_t>::max())) {
      // Further digits cannot change the value any more.
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      const int exponent = exponent_before + exponent_after;
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E'))
        return parse_exponent(positive, significand, exponent, out);
      return float_from_parts(positive, significand, exponent, out);
    }
    ++pos_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // No digit after the point: "1." at the end is an EOF error, "1.x" an invalid number.
  if (exponent_after == 0)
    return fail(pos_ < text_.size() ? kInvalidNumber : kEofValue, peek_index());
  const int exponent = exponent_before + exponent_after;
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E'))
    return parse_exponent(positive, significand, exponent, out);
  return float_from_parts(positive, significand, exponent, out);
}

bool Reader::parse_exponent(bool positive, uint64_t significand, int starting, double& out) {
  ++pos_;  // 'e'
  bool positive_exp = true;
  if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
    positive_exp = text_[pos_] == '+';
    ++pos_;
  }
  if (pos_ == text_.size()) return fail(kEofValue, pos_);
  const char first = text_[pos_++];
  // The character has already been taken, so the error points just past it.
  if (!is_digit(first)) return fail(kInvalidNumber, pos_);
  int exp = first - '0';
  while (pos_ < text_.size() && is_digit(text_[pos_])) {
    const int digit = text_[pos_] - '0';
    ++pos_;
    // An exponent beyond int range: a positive one with a non-zero significand has no finite
    // double, and every other case is a zero with the number's sign.
    if (overflows(exp, digit, std::numeric_limits<int>::max())) {
      if (significand != 0 && positive_exp) return fail(kOutOfRange, pos_);
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // Added in 64 bits so a starting exponent near int's limits cannot overflow, then clamped;
  // "1.5e3" has starting -1 and exp 3, giving 2.
  const int64_t wide = positive_exp ? int64_t{starting} + exp : int64_t{starting} - exp;
  const int final_exp = static_cast<int>(
      std::clamp<int64_t>(wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return float_from_parts(positive, significand, final_exp, out);
}

bool Reader::float_from_parts(bool positive, uint64_t significand, int exponent, double& out) {
  // Reads the number's own text from number_start_ to pos_; the parts computed so far go unused on
  // this path.
  if (origin_ == Origin::argument) {
    // An argument's text is the shortest exact form of a parsed value: read it back exactly.
    const char* begin = text_.data() + number_start_;
    std::from_chars(begin, text_.data() + pos_, out);
    return true;
  }
  // A float from a file only ever appears in a message; scaling by one power of ten fixes the
  // digits those messages show.
  const auto& pow10 = pow10_table();
  double f = static_cast<double>(significand);
  int64_t e = exponent;
  for (;;) {
    const uint64_t magnitude = e < 0 ? static_cast<uint64_t>(-e) : static_cast<uint64_t>(e);
    // A power the table holds is applied once, and a product that reaches infinity is out of
    // range.
    if (magnitude < pow10.size()) {
      if (e >= 0) {
        f *= pow10[magnitude];
        if (std::isinf(f)) return fail(kOutOfRange, pos_);
      } else {
        f /= pow10[magnitude];
      }
      break;
    }
    // A zero significand stays zero whatever the exponent, so "0e400" is no error.
    if (f == 0) break;
    if (e >= 0) return fail(kOutOfRange, pos_);
    // Very small exponents are reached in steps of 1e308: for "5e-400" f becomes 5e-308 and e
    // becomes -92, and the next pass divides by 1e92 and underflows to zero.
    f /= 1e308;
    e += 308;
  }
  out = positive ? f : -f;
  return true;
}

// Checks the same number grammar as parse_number and moves past it without computing a value.
bool Reader::skip_number() {
  // The byte after a lone '-' is taken even when it is no digit, as the message position shows.
  const char first = pos_ < text_.size() ? text_[pos_++] : '\0';
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail(kInvalidNumber, peek_index());
  } else if (first >= '1' && first <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail(kInvalidNumber, pos_);
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    const size_t digits = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == digits) return fail(kInvalidNumber, peek_index());
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    // Taken before the check, as in parse_exponent, so an error points past the offending
    // character.
    const char d = pos_ < text_.size() ? text_[pos_++] : '\0';
    if (!is_digit(d)) return fail(kInvalidNumber, pos_);
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  return true;
}

bool Reader::read_integer(Number& out, std::string_view expected) {
  if (!skip_ws()) return fail(kEofValue, peek_index());
  const char c = text_[pos_];
  // A value that cannot start a number is a type error naming the expected type.
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  if (!parse_number(out)) return false;
  // A float is a type error ("1.5" for an i32 gives "invalid type: floating point `1.5`, expected
  // i32"); integers of any size go on to the caller's range check.
  if (out.kind == Number::Kind::floating)
    return fail("invalid type: " + out.describe() + ", expected " + std::string(expected), pos_);
  return true;
}

bool Reader::read_i32(int32_t& out) {
  Number n;
  if (!read_integer(n, "i32")) return false;
  constexpr auto lo = std::numeric_limits<int32_t>::min();
  constexpr auto hi = std::numeric_limits<int32_t>::max();
  // A big integer never fits; "2147483648" is unsigned and above hi, so it fails as "invalid
  // value: integer `2147483648`, expected i32".
  const bool fits = n.kind == Number::Kind::unsigned_integer
                        ? n.u <= uint64_t{hi}
                        : n.kind == Number::Kind::signed_integer && n.i >= lo && n.i <= hi;
  if (!fits) return fail("invalid value: " + n.describe() + ", expected i32", pos_);
  out = static_cast<int32_t>(n.kind == Number::Kind::unsigned_integer ? static_cast<int64_t>(n.u)
                                                                      : n.i);
  return true;
}

bool Reader::read_u32(uint32_t& out) {
  Number n;
  if (!read_integer(n, "u32")) return false;
  // Any negative number fails, but "-0" reads as 0 because parse_number gives it the unsigned
  // kind.
  if (n.kind != Number::Kind::unsigned_integer || n.u > std::numeric_limits<uint32_t>::max())
    return fail("invalid value: " + n.describe() + ", expected u32", pos_);
  out = static_cast<uint32_t>(n.u);
  return true;
}

}  // namespace vellumark::json
