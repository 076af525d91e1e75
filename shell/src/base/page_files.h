#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/app_context.h"

namespace vellumark {

// The table key for a requested path: one trailing "/" dropped, percent-decoded, empty meaning
// "index.html", with exactly one leading "/".
std::string page_file_key(std::string_view request_path);

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view key);

// "text/html", "text/javascript" or "text/css" by the key's extension.
std::string_view page_content_type(std::string_view key);

}  // namespace vellumark
