#pragma once

// The record writer: the indented form of the files (two blanks a level, LF, no line end after
// the last bracket) and the compact form of command replies (no white space at all).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_type.h"

namespace vellumark::json {

enum class Layout { indented, compact };

// Appends to the string it is given, so that a caller may write into memory it keeps.
class Writer {
 public:
  Writer(Layout layout, std::string& out) : layout_(layout), out_(out) {}

  void begin_object();
  void key(std::string_view key);  // the next value belongs to it
  void end_object();
  void begin_array();
  void end_array();

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);  // absent is null
  void boolean(bool value);
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  void null();

  // Every field in record order, absent optional fields as null.
  template <class R>
  void record(const R& value, const RecordType<R>& type) {
    begin_object();
    for (const Field<R>& field : type.fields) {
      key(field.key);
      field.write(*this, value);
    }
    end_object();
  }

  template <class R>
  void records(const std::vector<R>& values, const RecordType<R>& type) {
    begin_array();
    for (const R& value : values) record(value, type);
    end_array();
  }

 private:
  void before_value();
  void close(char bracket);

  Layout layout_;
  std::string& out_;
  int level_ = 0;
  bool empty_ = true;       // the innermost open object or array has no member yet
  bool after_key_ = false;  // a key was written; its value comes next
};

// Appends `text` as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, other
// characters below U+0020 as \u00xx (lower-case hex), everything else as itself.
void append_quoted(std::string& out, std::string_view text);

namespace detail {
// The calling thread's own buffer, emptied but with the capacity of its longest text so far.
std::string& thread_buffer();
}  // namespace detail

// Texts are built in the thread's buffer: the accounts file runs to hundreds of KB, and a string
// grown from nothing for each write was copied at every doubling and, once freed, handed back to
// the system, so that every write faulted in fresh pages. The view stays valid until the thread's
// next write.
template <class R>
std::string_view write_indented_view(const R& value, const RecordType<R>& type) {
  std::string& out = detail::thread_buffer();
  Writer(Layout::indented, out).record(value, type);
  return out;
}

// A string of its own, allocated once at its final size.
template <class R>
std::string write_indented(const R& value, const RecordType<R>& type) {
  return std::string(write_indented_view(value, type));
}

template <class R>
std::string write_compact(const R& value, const RecordType<R>& type) {
  std::string& out = detail::thread_buffer();
  Writer(Layout::compact, out).record(value, type);
  return out;
}

}  // namespace vellumark::json
