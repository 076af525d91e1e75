#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

// RGBA pixels, 8 bits a channel, top row first.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool visible = false;
  bool decorations = false;
};

// One embedded page file: its key ("/index.html", "/assets/…") and its Brotli-compressed bytes.
struct PageFile {
  std::string_view key;
  std::span<const uint8_t> compressed;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  std::string description;
  std::string package_name;
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
};

// Everything the shell is built from; constant for the life of the process.
struct AppContext {
  Identity identity;
  WindowSpec main_window;
  std::span<const PageFile> page_files;
  PackageInfo package;
  std::vector<std::string> icon_set;
  Image default_window_icon;
  // Shell commands ("plugin:…") the page may call.
  std::vector<std::string> permissions;
};

AppContext build_app_context(std::span<const PageFile> page_files);

// The table of embedded page files, generated at build time from the page build.
std::span<const PageFile> embedded_page_files();

// The application image: a 256 × 256 RGBA PNG, the icon of every window and of the tray.
std::span<const uint8_t> application_image_png();

}  // namespace vellumark
