#pragma once

// The records kept in the configuration directory's files and passed by commands, with their
// field tables: the one place that fixes each record's keys, their order and their kinds.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vellumark {

struct AppConfig {
  std::optional<std::string> api_base_url;  // "apiBaseUrl"
  std::optional<std::string> close_action;  // "closeAction"
  bool operator==(const AppConfig&) const = default;
};

struct WindowBounds {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  bool operator==(const WindowBounds&) const = default;
};

struct LoginProfile {
  std::string email;
  std::string encrypted_password;  // "encryptedPassword"
  bool auto_login = false;         // "autoLogin"
  bool operator==(const LoginProfile&) const = default;
};

struct LoginProfilesFile {
  std::vector<LoginProfile> profiles;
  std::optional<std::string> last_used_email;  // "lastUsedEmail"
  bool operator==(const LoginProfilesFile&) const = default;
};

template <class R>
const json::RecordType<R>& record_type();
template <>
const json::RecordType<AppConfig>& record_type<AppConfig>();
template <>
const json::RecordType<WindowBounds>& record_type<WindowBounds>();
template <>
const json::RecordType<LoginProfile>& record_type<LoginProfile>();
template <>
const json::RecordType<LoginProfilesFile>& record_type<LoginProfilesFile>();

// A file's whole text as the record; a failure's text ends with " at line L column C".
template <class R>
Result<R> record_from_file_text(std::string_view text) {
  return json::read_file_text(text, record_type<R>());
}

// A command argument as the record; a failure's text is the reader's message alone.
template <class R>
Result<R> record_from_argument(const nlohmann::json& value) {
  return json::read_argument(value, record_type<R>());
}

// The indented form of the files.
template <class R>
std::string record_to_pretty_json(const R& record) {
  return json::write_indented(record, record_type<R>());
}

// The same in the calling thread's buffer, valid until the thread's next write: for saves, which
// need the text only until it is on the disk.
template <class R>
std::string_view record_to_pretty_json_view(const R& record) {
  return json::write_indented_view(record, record_type<R>());
}

// The compact form of command replies.
template <class R>
std::string record_to_json(const R& record) {
  return json::write_compact(record, record_type<R>());
}

}  // namespace vellumark
