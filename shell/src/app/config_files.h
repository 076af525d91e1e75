#pragma once

// The configuration directory and its files. The directory is looked up afresh at every use and
// only the set-up step creates it; every load reads the file again, every save writes it whole.

#include <optional>
#include <string>
#include <string_view>

#include "app/records.h"
#include "base/result.h"

namespace vellumark {

inline constexpr char kConfigFolderName[] = "com.vellumark.desktop";
inline constexpr char kAppConfigFile[] = "app-config.json";
inline constexpr char kWindowStateFile[] = "window-state.json";
inline constexpr char kLoginProfilesFile[] = "login-profiles.json";

// The user's configuration folder joined with the identifier; "unknown path" when the system
// cannot give the folder. Neither tested nor created.
Result<std::string> config_directory();
// Creates the configuration directory with its missing parents (the set-up step alone does).
Status create_config_directory();

Result<std::string> config_path();          // …/app-config.json
Result<std::string> bounds_path();          // …/window-state.json
Result<std::string> login_profiles_path();  // …/login-profiles.json

// A file that is not there (or whose attributes cannot be read) gives the record's default.
// Failures: "unknown path", the system's text, "stream did not contain valid UTF-8", or the
// reader's message with its position.
template <class R>
Result<R> load_record_file(const Result<std::string>& path);

// Writes the indented form over the whole file, atomically. Failures: "unknown path" or the
// system's text (a missing directory is path-not-found and is not created).
template <class R>
Status save_record_file(const Result<std::string>& path, const R& record);

Result<AppConfig> load_app_config();
Status save_app_config(const AppConfig& config);
Result<WindowBounds> load_window_bounds();
Status save_window_bounds(const WindowBounds& bounds);

// ---------------------------------------------------------------------------------------------

namespace detail {
// The file's text, or nothing when its attributes cannot be read.
Result<std::optional<std::string>> read_file_text(const std::string& path);
Status write_file_text(const std::string& path, std::string_view text);
}  // namespace detail

template <class R>
Result<R> load_record_file(const Result<std::string>& path) {
  if (!path) return error(path.error());
  Result<std::optional<std::string>> text = detail::read_file_text(*path);
  if (!text) return error(text.error());
  if (!*text) return R{};
  return record_from_file_text<R>(**text);
}

template <class R>
Status save_record_file(const Result<std::string>& path, const R& record) {
  if (!path) return error(path.error());
  return detail::write_file_text(*path, record_to_pretty_json_view(record));
}

}  // namespace vellumark
