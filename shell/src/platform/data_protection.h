#pragma once

// Protection of small secrets for the current OS user: bytes in, opaque bytes out, and only the
// same user on the same machine can turn them back. No prompt is ever shown; failures carry only
// "CryptProtectData failed" / "CryptUnprotectData failed" and never say anything of the secret.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vellumark::platform {

inline constexpr char kProtectFailed[] = "CryptProtectData failed";
inline constexpr char kUnprotectFailed[] = "CryptUnprotectData failed";

Result<std::string> protect_for_user(std::string_view plain);

// Fails for damaged bytes and for bytes protected by another user or under another key.
Result<std::string> unprotect_for_user(std::string_view protected_bytes);

}  // namespace vellumark::platform
