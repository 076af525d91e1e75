#pragma once

// A private, throw-away home for one test: XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh
// temporary directory, removed again with everything in it. Unless told otherwise the session bus
// is one that does not exist, so no test reaches the user's own keyring.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vellumark::testing {

class TempHome {
 public:
  explicit TempHome(bool without_session_bus = true) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellumark-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    if (without_session_bus)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / "config" / "com.vellumark.desktop"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.vellumark.desktop"; }
  std::filesystem::path config_file(const std::string& name) const { return config_dir() / name; }

  void make_config_dir() const { std::filesystem::create_directories(config_dir()); }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace vellumark::testing
