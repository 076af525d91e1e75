#pragma once

// The Linux layer's whole-file writes and directory creation, answering the system's error
// number (0 on success) for callers that report it as a number. platform/files.h wraps them
// with the system's message.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vellumark::platform {

// Writes `bytes` to a new file beside `path` with `mode`, flushed to the disk, then renames it
// over `path` (`replace`) or links it there, failing with EEXIST when `path` exists. A crash
// leaves the old content or the new, never a file cut short, and no temporary file once the
// next write has run. A replacement goes through symbolic links to the file they name, fails
// where writing in place would (EACCES for a file the user may not write, EISDIR), and writes a
// FIFO or device in place without waiting on it.
int write_file_beside(const std::string& path, std::string_view bytes, bool replace,
                      mode_t mode = 0600);

// Creates the directory and any missing parents (mode 0700); an existing directory is no error.
int make_directories(const std::string& path);

}  // namespace vellumark::platform
