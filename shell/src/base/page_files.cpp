/*
 * Turns a request path into the key of an embedded page file, finds that file and names its
 * content type. A key is built by dropping one trailing slash, percent-decoding, stripping leading
 * slashes, using index.html for an empty path and putting one "/" in front.
 */
#include "base/page_files.h"

#include <algorithm>

namespace vellumark {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "%41" gives "A", while "%4" at the end and "%zz" stay as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string page_file_key(std::string_view request_path) {
  // The slash is dropped before decoding, so an encoded "%2F" at the end survives as "/".
  // "//a%20b/" gives "/a b" and "/" gives "/index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  const size_t first = path.find_first_not_of('/');
  path.erase(0, first == std::string::npos ? path.size() : first);
  if (path.empty()) path = "index.html";
  return "/" + path;
}

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view key) {
  // A linear scan for an exact, case-sensitive match; the first match wins.
  auto it = std::ranges::find_if(files, [&](const PageFile& f) { return f.key == key; });
  return it == files.end() ? nullptr : &*it;
}

std::string_view page_content_type(std::string_view key) {
  // Suffixes are matched case-sensitively, so ".HTML" falls through to application/octet-stream.
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace vellumark
