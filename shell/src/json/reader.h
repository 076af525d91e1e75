#pragma once

// The record reader. It reads JSON text straight into a record (no document tree in between) and
// words every failure exactly as the program's messages are fixed: "missing field `x`",
// "invalid type: null, expected struct AppConfig", "trailing characters", … followed by
// " at line L column C" when the text came from a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_type.h"

namespace vellumark::json {

// Where the text came from. A file's messages carry a position, it may not repeat a key, and an
// array form that runs on is "trailing characters". A command argument (already parsed, keys
// unique and sorted) has no position, and an over-long array form is "invalid length N, expected
// fewer elements in array".
enum class Origin { file, argument };

class Reader {
 public:
  Reader(std::string_view text, Origin origin);

  // Each reads the value where the reader stands. False means it failed; error() tells why and
  // the reader must not be used further.
  bool read_string(std::string& out);
  bool read_optional_string(std::optional<std::string>& out);  // null is absent
  bool read_bool(bool& out);
  bool read_i32(int32_t& out);
  bool read_u32(uint32_t& out);
  bool read_string_map(std::map<std::string, std::string>& out);  // a repeated key: last wins
  bool read_optional_string_map(std::optional<std::map<std::string, std::string>>& out);

  // A record as an object (any member order, unknown keys skipped) or as an array of its fields.
  template <class R>
  bool read_record(R& out, const RecordType<R>& type);

  // A JSON array whose elements `read_element(Reader&, T&)` reads.
  template <class T, class F>
  bool read_sequence(std::vector<T>& out, F&& read_element);

  template <class R>
  bool read_records(std::vector<R>& out, const RecordType<R>& type) {
    return read_sequence(out, [&type](Reader& r, R& item) { return r.read_record(item, type); });
  }

  // After the top-level value: only white space may follow.
  bool finish();

  // The failure's message, with " at line L column C" for a file.
  std::string error() const;
  // The message alone.
  const std::string& message() const { return message_; }

 private:
  enum class Next { item, end, failed };
  enum class Opened { object, array, failed };
  struct Number;

  bool fail(std::string_view message, size_t index);
  size_t peek_index() const;
  bool skip_ws();
  bool enter();
  void leave();
  bool invalid_type(std::string_view expected);
  bool parse_ident(std::string_view rest);

  bool describe_number(std::string& found);  // "integer `5`", "floating point `1.5`"
  bool parse_number(Number& out);
  bool parse_long_integer(bool positive, uint64_t significand, Number& out);
  bool parse_decimal(bool positive, uint64_t significand, int exponent_before, double& out);
  bool parse_exponent(bool positive, uint64_t significand, int starting, double& out);
  bool float_from_parts(bool positive, uint64_t significand, int exponent, double& out);
  bool read_integer(Number& out, std::string_view expected);

  bool parse_string_body(std::string& out);
  bool parse_escape(std::string& out);
  bool hex_escape(uint32_t& out);

  bool skip_string();
  bool skip_number();
  bool skip_value();

  Opened open_record(std::string_view name);
  Next next_member(std::string& key);
  Next next_element();
  bool member_colon();
  bool duplicate_field(std::string_view key);
  bool close_record_object(std::string_view first_missing);
  bool short_record_array(size_t count, std::string_view name, size_t wanted);
  bool close_record_array(size_t taken);
  bool open_container(char bracket, std::string_view expected);

  std::string_view text_;
  size_t pos_ = 0;
  Origin origin_;
  int depth_ = 0;
  std::vector<bool> first_;  // per open object or array: nothing read from it yet
  size_t number_start_ = 0;
  std::string key_;
  std::string message_;
  size_t error_index_ = 0;
};

// Reads a whole file's text as one record.
template <class R>
Result<R> read_file_text(std::string_view text, const RecordType<R>& type);

// Reads a record from a command argument value, with the same rules and messages (no position).
template <class R>
Result<R> read_argument(const nlohmann::json& value, const RecordType<R>& type);

// Reads any command argument value with `read(Reader&, T&)`, e.g. `&Reader::read_bool`.
template <class T, class F>
Result<T> read_argument_value(const nlohmann::json& value, F&& read);

// The argument value as compact JSON text for the reader; fails when it nests too deeply.
Result<std::string> argument_text(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------

template <class R>
bool Reader::read_record(R& out, const RecordType<R>& type) {
  const size_t count = type.fields.size();
  switch (open_record(type.name)) {
    case Opened::failed:
      return false;
    case Opened::object: {
      uint64_t seen = 0;  // records have far fewer than 64 fields
      for (;;) {
        const Next next = next_member(key_);
        if (next == Next::failed) return false;
        if (next == Next::end) break;
        size_t i = 0;
        while (i < count && type.fields[i].key != key_) ++i;
        if (i == count) {
          if (!member_colon() || !skip_value()) return false;
          continue;
        }
        if (seen & (uint64_t{1} << i)) return duplicate_field(type.fields[i].key);
        seen |= uint64_t{1} << i;
        if (!member_colon() || !type.fields[i].read(*this, out)) return false;
      }
      for (size_t i = 0; i < count; ++i) {
        if (!(seen & (uint64_t{1} << i)) && type.fields[i].presence == Presence::required)
          return close_record_object(type.fields[i].key);
      }
      return close_record_object({});
    }
    case Opened::array:
      for (size_t i = 0; i < count; ++i) {
        const Next next = next_element();
        if (next == Next::failed) return false;
        if (next == Next::end) return short_record_array(i, type.name, count);
        if (!type.fields[i].read(*this, out)) return false;
      }
      return close_record_array(count);
  }
  return false;
}

template <class T, class F>
bool Reader::read_sequence(std::vector<T>& out, F&& read_element) {
  if (!open_container('[', "a sequence")) return false;
  for (;;) {
    const Next next = next_element();
    if (next == Next::failed) return false;
    if (next == Next::end) break;
    T item{};
    if (!read_element(*this, item)) return false;
    out.push_back(std::move(item));
  }
  leave();
  return true;
}

template <class R>
Result<R> read_file_text(std::string_view text, const RecordType<R>& type) {
  Reader reader(text, Origin::file);
  R record{};
  if (!reader.read_record(record, type) || !reader.finish())
    return vellumark::error(reader.error());
  return record;
}

template <class T, class F>
Result<T> read_argument_value(const nlohmann::json& value, F&& read) {
  Result<std::string> text = argument_text(value);
  if (!text) return vellumark::error(text.error());
  Reader reader(*text, Origin::argument);
  T out{};
  if (!std::invoke(read, reader, out) || !reader.finish()) return vellumark::error(reader.error());
  return out;
}

template <class R>
Result<R> read_argument(const nlohmann::json& value, const RecordType<R>& type) {
  return read_argument_value<R>(value,
                                [&type](Reader& r, R& out) { return r.read_record(out, type); });
}

}  // namespace vellumark::json
