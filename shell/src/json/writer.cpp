/*
 * Writes JSON text straight into a caller's string: each value method first calls before_value,
 * which uses the level, empty and after-key state to place commas, newlines and indentation; begin
 * and end calls must pair up so that level_ returns to zero.
 */
#include "json/writer.h"

#include <array>
#include <charconv>

namespace vellumark::json {
namespace {

// 0: as itself; 'u': \u00xx; anything else: a backslash and that letter.
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void newline_and_indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = kEscape[byte];
    // Bytes needing no escape, every byte from 0x80 up included, are copied in runs rather than
    // one by one.
    if (escape == 0) continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    if (escape == 'u') {
      const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(code, sizeof code);
    } else {
      out += '\\';
      out += escape;
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

std::string& detail::thread_buffer() {
  thread_local std::string buffer;
  // Clearing keeps the capacity, and every call on this thread returns the same string.
  buffer.clear();
  return buffer;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    // A value after a key follows its colon directly.
    return;
  }
  // A top-level value has no separator or line before it.
  if (level_ == 0) return;
  if (!empty_) out_ += ',';
  if (layout_ == Layout::indented) newline_and_indent(out_, level_);
  empty_ = false;
}

void Writer::key(std::string_view key) {
  if (!empty_) out_ += ',';
  if (layout_ == Layout::indented) newline_and_indent(out_, level_);
  append_quoted(out_, key);
  out_ += layout_ == Layout::indented ? ": " : ":";
  empty_ = false;
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  ++level_;
  empty_ = true;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  ++level_;
  empty_ = true;
}

void Writer::close(char bracket) {
  --level_;
  // An empty object or array closes on the same line, as {} or [].
  if (!empty_ && layout_ == Layout::indented) newline_and_indent(out_, level_);
  out_ += bracket;
  empty_ = false;  // the enclosing object or array now holds this value
}

void Writer::end_object() { close('}'); }
void Writer::end_array() { close(']'); }

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::optional_string(const std::optional<std::string>& text) {
  if (text)
    string(*text);
  else
    null();
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(int64_t value) {
  before_value();
  char buf[24];
  // 24 bytes hold any 64-bit integer, which takes at most 20 characters with its sign.
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::unsigned_integer(uint64_t value) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace vellumark::json
