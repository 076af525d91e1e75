#pragma once

// The text that answers a page's call, as the bridge script reads it: {"value":…} with the
// command's JSON, or {"error":"…"} with its error text. A record with a long text adds the
// member's key and either the text itself or the name and number of pieces the page takes it in:
// {"value":…,"key":"…","text":"…"} or {"value":…,"key":"…","take":"…","pieces":N,"lost":"…"}.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace vellumark::platform {

// Always valid UTF-8 and valid JSON, whatever bytes the command's text holds: each ill-formed
// sequence becomes U+FFFD, as the page could not read the reply otherwise.
std::string bridge_reply(const Result<std::string>& result);

std::string bridge_reply_with_text(const TextReply& reply);
std::string bridge_reply_with_pieces(const TextReply& reply, std::string_view name, size_t pieces);

}  // namespace vellumark::platform
