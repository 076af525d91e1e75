#pragma once

// Whole-file access for the program's small JSON files. Failures carry the system's own text:
// its message for the error code, then " (os error N)".

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellumark::platform {

// Far above any file of ours (a thousand remembered accounts take about 180 KB).
inline constexpr size_t kMaxFileSize = 16 << 20;

// True when the path's attributes can be read (it exists and may be looked at).
bool attributes_readable(const std::string& path);

// The file's whole content. Only a regular file of at most kMaxFileSize bytes is read, and
// nothing waits: anything else fails with "not a regular file" or the system's "File too large"
// text (a directory with "Is a directory").
Result<std::string> read_whole_file(const std::string& path);

// Replaces the file's content with `bytes`, readable and writable by the user alone. A crash, a
// full disk or a failing write leaves either the old content or the new, never a file cut short,
// and no temporary file: the bytes go to an unnamed file in the same directory, are flushed to
// the disk, and the file is then renamed over the old one. It keeps what writing in place would:
// a symbolic link is written through to the file it names, and a file the user may not write
// fails with the system's text and stays as it is. A missing directory is an error; it is not
// created.
Status replace_file(const std::string& path, std::string_view bytes);

// Creates a file that does not exist yet with `bytes`, readable and writable by the user alone,
// whole or not at all. Fails with the system's "File exists" text when there is one already.
Status create_new_file(const std::string& path, std::string_view bytes);

// Creates the directory and any missing parents; an existing directory is no error.
Status create_directories(const std::string& path);

}  // namespace vellumark::platform
