#pragma once

// Base64 with the standard alphabet and "=" padding, strict on input: only the one canonical
// text of some bytes decodes. Failures are worded "Invalid byte {b}, offset {o}.",
// "Encoded text cannot have a 6-bit remainder.", "Invalid last symbol {b}, offset {o}." and
// "Invalid padding".

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellumark {

std::string base64_encode(std::string_view bytes);

Result<std::string> base64_decode(std::string_view text);

}  // namespace vellumark
