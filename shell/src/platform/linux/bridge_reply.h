#pragma once

// The text that answers a page's call, as the bridge script reads it: {"value":…} with the
// command's JSON, or {"error":"…"} with its error text.

#include <string>

#include "base/result.h"

namespace vellumark::platform {

// Always valid UTF-8 and valid JSON, whatever bytes the command's text holds: each ill-formed
// sequence becomes U+FFFD, as the page could not read the reply otherwise.
std::string bridge_reply(const Result<std::string>& result);

}  // namespace vellumark::platform
