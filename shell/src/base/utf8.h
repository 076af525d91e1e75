#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellumark {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The first fault of `bytes` as UTF-8: "invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I" when the bytes end inside a sequence.
Status check_utf8(std::string_view bytes);

// `bytes` as UTF-8 with one U+FFFD for each maximal ill-formed subpart, the replacement practice
// of the Unicode standard and of WHATWG's decoder, so every decoder agrees on the result.
std::string to_valid_utf8(std::string_view bytes);

// Where the pieces of `text` (valid UTF-8) start when it is cut into pieces of at most
// `piece_bytes` bytes (4 or more), each as long as it can be without ending inside a character:
// every piece is then valid UTF-8 of its own.
std::vector<size_t> utf8_piece_starts(std::string_view text, size_t piece_bytes);

}  // namespace vellumark
