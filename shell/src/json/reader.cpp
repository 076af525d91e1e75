/*
 * Reads JSON text byte by byte with one cursor, pos_, filling the caller's variables directly and
 * building no tree. Failures go through fail, which stores a message and a byte index that error()
 * turns into a line and column for file text. enter and leave bracket each object or array the
 * typed readers open, counting depth against kMaxDepth and keeping a first_ flag, so next_member
 * and next_element demand a comma before every item but the first. Both stop on the closing
 * bracket, which leave consumes; skip_value passes over unknown members.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "json/reader_messages.h"
#include "json/value_description.h"

namespace vellumark::json {
namespace {

// Bytes that end a run of plain string content.
constexpr auto kStringStop = [] {
  // Control bytes below 0x20 are stops because a string may not hold them raw; the quote ends the
  // string and the backslash starts an escape. Bytes from 0x80 up are plain content here.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes. Example: U+00E9 gives 0xC0|0x03 = 0xC3, then
// 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Leads 0x80 to 0xC1 and above 0xF4 fail at once, as does a sequence cut off by the end. Each
// trailing byte must be 10xxxxxx, and its six bits are gathered into cp.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte overlongs are already shut out by the 0xC2 lower lead, so only three- and four-byte
    // forms are checked by value. Example: ED A0 80 builds 0xD, then 0x360, then 0xD800, which is
    // a surrogate and fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Recursion stops once limit falls below zero, so the result is the smaller of the real depth and
// limit + 1. Example with limit 1: [[[]]] returns 2, above the limit; a scalar returns 0 and []
// returns 1.
int depth_of(const nlohmann::json& value, int limit) {
  if (limit < 0 || !value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item, limit - 1));
  return deepest + 1;
}

}  // namespace

// text_ is a view, so the text must outlive the Reader.
Reader::Reader(std::string_view text, Origin origin) : text_(text), origin_(origin) {}

// ---- positions and failures ----

bool Reader::fail(std::string_view message, size_t index) {
  // Returns false so callers can write return fail(...). The comma form fail(...), Opened::failed
  // records a failure the same way for enum results.
  message_.assign(message);
  error_index_ = index;
  return false;
}

// Returns one past the current byte, capped at the end, so a fault at the first byte of a line is
// reported at column 1.
size_t Reader::peek_index() const { return std::min(text_.size(), pos_ + 1); }

std::string Reader::error() const {
  if (origin_ == Origin::argument) return message_;
  const std::string_view before = text_.substr(0, error_index_);
  const size_t last_newline = before.rfind('\n');
  const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const size_t line =
      1 + static_cast<size_t>(std::count(
              before.begin(), before.begin() + static_cast<ptrdiff_t>(line_start), '\n'));
  return message_ + " at line " + std::to_string(line) + " column " +
         std::to_string(error_index_ - line_start);
}

bool Reader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

bool Reader::enter() {
  // The limit is checked before the bracket is consumed, so a too-deep text fails with nothing
  // opened. Each successful enter needs one matching leave.
  if (depth_ == kMaxDepth) return fail(kRecursion, peek_index());
  ++depth_;
  ++pos_;
  first_.push_back(true);
  return true;
}

void Reader::leave() {
  // pos_ must stand on the closing bracket; leave consumes it and drops that container's first_
  // flag.
  ++pos_;
  --depth_;
  first_.pop_back();
}

// The value where the reader stands is of the wrong kind: read it far enough to describe it.
bool Reader::invalid_type(std::string_view expected) {
  // A literal, number or string is read to its end so the message can quote it and the index falls
  // after it; a bracket is only named. If reading the offending value itself fails, that failure's
  // message stands instead.
  std::string found;
  const char c = pos_ < text_.size() ? text_[pos_] : '\0';
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (!describe_number(found)) return false;
      break;
    case '"': {
      ++pos_;
      std::string s;
      if (!parse_string_body(s)) return false;
      found = "string " + quoted_for_message(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail(kExpectedValue, peek_index());
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected), pos_);
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == text_.size()) return fail(kEofValue, pos_);
    if (text_[pos_++] != expected) return fail(kExpectedIdent, pos_);
  }
  return true;
}

// ---- strings ----

bool Reader::parse_string_body(std::string& out) {
  out.clear();
  // start marks the current raw run. Each run is appended whole at an escape or at the closing
  // quote, not byte by byte.
  size_t start = pos_;
  for (;;) {
    while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ == text_.size()) return fail(kEofString, pos_);
    const char c = text_[pos_];
    if (c == '"') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      // Escapes only ever append well-formed UTF-8, so this check on the decoded result catches
      // ill-formed raw bytes. The failure is reported just after the closing quote.
      if (!valid_utf8(out)) return fail("invalid unicode code point", pos_);
      return true;
    }
    if (c != '\\') {
      ++pos_;
      return fail(kControlCharacter, pos_);
    }
    out.append(text_.substr(start, pos_ - start));
    ++pos_;
    if (!parse_escape(out)) return false;
    start = pos_;
  }
}

bool Reader::parse_escape(std::string& out) {
  if (pos_ == text_.size()) return fail(kEofString, pos_);
  switch (text_[pos_++]) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail(kInvalidEscape, pos_);
  }
  uint32_t n;
  if (!hex_escape(n)) return false;
  // A trailing surrogate with no leading one before it is refused; code points outside both
  // surrogate ranges are encoded as they are.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneSurrogate, pos_);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return fail(kEofString, pos_);
    if (text_[pos_++] != expected) return fail("unexpected end of hex escape", pos_);
  }
  uint32_t n2;
  if (!hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate, pos_);
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Reader::hex_escape(uint32_t& out) {
  // With fewer than four bytes left, the cursor jumps to the end, so the failure reads as end of
  // string there.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(kEofString, pos_);
  }
  out = 0;
  bool ok = true;
  // All four bytes are read and consumed before ok is tested, so a bad digit is reported after the
  // whole group. out is meaningful only when ok holds.
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(text_[pos_ + static_cast<size_t>(k)]);
    ok = ok && v >= 0;
    out = (out << 4) | static_cast<uint32_t>(v & 0xF);
  }
  pos_ += 4;
  return ok || fail(kInvalidEscape, pos_);
}

// ---- skipping unknown members ----

bool Reader::skip_string() {
  for (;;) {
    while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ == text_.size()) return fail(kEofString, pos_);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail(kControlCharacter, pos_);
    ++pos_;
    if (pos_ == text_.size()) return fail(kEofString, pos_);
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        uint32_t ignored;
        if (!hex_escape(ignored)) return false;
        break;
      }
      default:
        return fail(kInvalidEscape, pos_);
    }
  }
}

// Skips one well-formed value without building it, with an explicit stack of open brackets.
bool Reader::skip_value() {
  std::string open;  // the brackets around the value being skipped, innermost last
  for (;;) {
    if (!skip_ws()) return fail(kEofValue, peek_index());
    // frame holds the bracket opened on this round, or 0 when a whole scalar was read. It decides
    // whether a comma may come next.
    char frame = 0;
    switch (text_[pos_]) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!skip_number()) return false;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!skip_number()) return false;
        break;
      case '"':
        ++pos_;
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        // Depth is counted against kMaxDepth as enter does, but no first_ flag is pushed;
        // accept_comma tracks commas in this loop instead.
        if (depth_ == kMaxDepth) return fail(kRecursion, peek_index());
        ++depth_;
        frame = text_[pos_++];
        open += frame;
        break;
      default:
        return fail(kExpectedValue, peek_index());
    }
    if (open.empty()) return true;
    // After an opening bracket a member or element or the closing bracket follows; after a
    // complete value a comma or the closing bracket.
    bool accept_comma = frame == 0;
    // Example: skipping [1,{}] opens [ and breaks to read 1, then takes the comma. It opens {,
    // closes it at once, then closes [ with accept_comma set and returns.
    for (;;) {
      const char inner = open.back();
      if (!skip_ws()) return fail(inner == '[' ? kEofList : kEofObject, peek_index());
      const char c = text_[pos_];
      if (c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((c == ']' && inner == '[') || (c == '}' && inner == '{')) {
        ++pos_;
        --depth_;
        open.pop_back();
        if (open.empty()) return true;
        accept_comma = true;
        continue;
      }
      if (accept_comma)
        return fail(inner == '[' ? "expected `,` or `]`" : "expected `,` or `}`", peek_index());
      break;
    }
    // Inside an object, a string key and a colon come before the member's value, which is read on
    // the next round.
    if (open.back() == '{') {
      if (!skip_ws()) return fail(kEofObject, peek_index());
      if (text_[pos_] != '"') return fail("key must be a string", peek_index());
      ++pos_;
      if (!skip_string()) return false;
      if (!skip_ws()) return fail(kEofObject, peek_index());
      if (text_[pos_] != ':') return fail("expected `:`", peek_index());
      ++pos_;
    }
  }
}

// ---- objects and arrays ----

Reader::Opened Reader::open_record(std::string_view name) {
  // Objects and arrays are both entered here. Anything else is described as the wrong type, with
  // "struct " and the record's name as the expectation.
  if (!skip_ws()) return fail(kEofValue, peek_index()), Opened::failed;
  const char c = text_[pos_];
  if (c == '{' || c == '[') {
    if (!enter()) return Opened::failed;
    return c == '{' ? Opened::object : Opened::array;
  }
  invalid_type("struct " + std::string(name));
  return Opened::failed;
}

Reader::Next Reader::next_member(std::string& key) {
  if (!skip_ws()) return fail(kEofObject, peek_index()), Next::failed;
  char c = text_[pos_];
  if (c == '}') return Next::end;
  // A closing brace is checked first and left unconsumed for leave. The first member's flag is
  // cleared here, so every later member needs a comma before it.
  if (first_.back()) {
    first_.back() = false;
  } else if (c == ',') {
    ++pos_;
    if (!skip_ws()) return fail(kEofValue, peek_index()), Next::failed;
    c = text_[pos_];
  } else {
    return fail("expected `,` or `}`", peek_index()), Next::failed;
  }
  if (c == '"') {
    ++pos_;
    return parse_string_body(key) ? Next::item : Next::failed;
  }
  return fail(c == '}' ? kTrailingComma : "key must be a string", peek_index()), Next::failed;
}

bool Reader::member_colon() {
  if (!skip_ws()) return fail(kEofObject, peek_index());
  if (text_[pos_] != ':') return fail("expected `:`", peek_index());
  ++pos_;
  return true;
}

Reader::Next Reader::next_element() {
  if (!skip_ws()) return fail(kEofList, peek_index()), Next::failed;
  const char c = text_[pos_];
  if (c == ']') return Next::end;
  // As with members, the first element needs no comma. pos_ is left on the element itself for the
  // caller to read.
  if (first_.back()) {
    first_.back() = false;
    return Next::item;
  }
  if (c != ',') return fail("expected `,` or `]`", peek_index()), Next::failed;
  ++pos_;
  if (!skip_ws()) return fail(kEofValue, peek_index()), Next::failed;
  if (text_[pos_] == ']') return fail(kTrailingComma, peek_index()), Next::failed;
  return Next::item;
}

bool Reader::duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`", pos_);
}

bool Reader::close_record_object(std::string_view first_missing) {
  leave();  // the '}' that next_member stopped at
  // leave runs first, so a missing field is reported after the closing brace: "{}" lacking a
  // required field reports column 2.
  if (!first_missing.empty())
    return fail("missing field `" + std::string(first_missing) + "`", pos_);
  return true;
}

bool Reader::short_record_array(size_t count, std::string_view name, size_t wanted) {
  leave();  // the ']' that next_element stopped at
  // Example: a two-element array for a three-field record gives "invalid length 2, expected struct
  // <name> with 3 elements".
  return fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(name) +
                  " with " + std::to_string(wanted) + " elements",
              pos_);
}

bool Reader::close_record_array(size_t taken) {
  // Argument text comes from nlohmann's dump, so surplus elements are skipped and counted to
  // report the full length.
  if (origin_ == Origin::argument) {
    // An argument's array form may not run on past the record's fields.
    size_t total = taken;
    for (;;) {
      const Next next = next_element();
      if (next == Next::failed) return false;
      if (next == Next::end) break;
      if (!skip_value()) return false;
      ++total;
    }
    leave();
    if (total == taken) return true;
    return fail("invalid length " + std::to_string(total) + ", expected fewer elements in array",
                pos_);
  }
  // For file text, only the closing bracket may follow the last field. A comma counts as a
  // trailing comma when a bracket follows it, and as trailing characters otherwise.
  if (!skip_ws()) return fail(kEofList, peek_index());
  const char c = text_[pos_];
  if (c == ']') {
    leave();
    return true;
  }
  if (c == ',') {
    ++pos_;
    const bool more = skip_ws();
    return fail(more && text_[pos_] == ']' ? kTrailingComma : kTrailingCharacters, peek_index());
  }
  return fail(kTrailingCharacters, peek_index());
}

bool Reader::open_container(char bracket, std::string_view expected) {
  if (!skip_ws()) return fail(kEofValue, peek_index());
  if (text_[pos_] != bracket) return invalid_type(expected);
  return enter();
}

// ---- values ----

bool Reader::read_string(std::string& out) {
  if (!skip_ws()) return fail(kEofValue, peek_index());
  if (text_[pos_] != '"') return invalid_type("a string");
  ++pos_;
  return parse_string_body(out);
}

bool Reader::read_optional_string(std::optional<std::string>& out) {
  // Any n is taken as the start of null. When skip_ws finds no byte at all, read_string reports
  // the end of the text.
  if (skip_ws() && text_[pos_] == 'n') {
    ++pos_;
    out.reset();
    return parse_ident("ull");
  }
  std::string s;
  if (!read_string(s)) return false;
  out = std::move(s);
  return true;
}

bool Reader::read_bool(bool& out) {
  if (!skip_ws()) return fail(kEofValue, peek_index());
  const char c = text_[pos_];
  if (c == 't' || c == 'f') {
    ++pos_;
    out = c == 't';
    return parse_ident(out ? "rue" : "alse");
  }
  return invalid_type("a boolean");
}

bool Reader::read_string_map(std::map<std::string, std::string>& out) {
  if (!open_container('{', "a map")) return false;
  std::string key;
  for (;;) {
    const Next next = next_member(key);
    if (next == Next::failed) return false;
    if (next == Next::end) break;
    std::string value;
    if (!member_colon() || !read_string(value)) return false;
    // key was moved from, but next_member refills it through parse_string_body, which clears it
    // first.
    out.insert_or_assign(std::move(key), std::move(value));
  }
  leave();
  return true;
}

bool Reader::read_optional_string_map(std::optional<std::map<std::string, std::string>>& out) {
  if (skip_ws() && text_[pos_] == 'n') {
    ++pos_;
    out.reset();
    return parse_ident("ull");
  }
  std::map<std::string, std::string> map;
  if (!read_string_map(map)) return false;
  out = std::move(map);
  return true;
}

bool Reader::finish() {
  if (skip_ws()) return fail(kTrailingCharacters, peek_index());
  return true;
}

Result<std::string> argument_text(const nlohmann::json& value) {
  // A document nested past the reader's limit fails as a file would, before anything recurses.
  if (depth_of(value, kMaxDepth) > kMaxDepth) return error(std::string(kRecursion));
  try {
    // Produces compact output with no ASCII escaping. Invalid UTF-8 in strings is replaced instead
    // of thrown on, and any other exception from dump becomes the error text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

}  // namespace vellumark::json
