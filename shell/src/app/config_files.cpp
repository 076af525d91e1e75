/*
 * Builds the configuration paths from the roaming folder and reads or writes whole record files
 * there. Each path is worked out again on every call, so when the system cannot give the folder,
 * every load and save fails with that error. Reading treats unreadable attributes as an absent
 * file, then rejects bytes that are not valid UTF-8; writing replaces the file whole.
 */
#include "app/config_files.h"

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vellumark {
namespace {

Result<std::string> path_in_config_directory(const char* file_name) {
  Result<std::string> directory = config_directory();
  // The failed Result is returned as it stands, so the folder's error text passes through
  // unchanged.
  if (!directory) return directory;
  return *directory + "/" + file_name;
}

}  // namespace

Result<std::string> config_directory() {
  Result<std::string> folder = platform::roaming_config_folder();
  if (!folder) return folder;
  return *folder + "/" + kConfigFolderName;
}

Status create_config_directory() {
  const Result<std::string> directory = config_directory();
  if (!directory) return error(directory.error());
  return platform::create_directories(*directory);
}

Result<std::string> config_path() { return path_in_config_directory(kAppConfigFile); }
Result<std::string> bounds_path() { return path_in_config_directory(kWindowStateFile); }
Result<std::string> login_profiles_path() { return path_in_config_directory(kLoginProfilesFile); }

namespace detail {

Result<std::optional<std::string>> read_file_text(const std::string& path) {
  // Unreadable attributes give an empty optional, which load_record_file turns into the record's
  // default rather than an error.
  if (!platform::attributes_readable(path)) return std::optional<std::string>();
  Result<std::string> bytes = platform::read_whole_file(path);
  if (!bytes) return error(bytes.error());
  if (!is_valid_utf8(*bytes)) return error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*bytes));
}

Status write_file_text(const std::string& path, std::string_view text) {
  return platform::replace_file(path, text);
}

}  // namespace detail

Result<AppConfig> load_app_config() { return load_record_file<AppConfig>(config_path()); }

Status save_app_config(const AppConfig& config) { return save_record_file(config_path(), config); }

Result<WindowBounds> load_window_bounds() { return load_record_file<WindowBounds>(bounds_path()); }

Status save_window_bounds(const WindowBounds& bounds) {
  return save_record_file(bounds_path(), bounds);
}

}  // namespace vellumark
