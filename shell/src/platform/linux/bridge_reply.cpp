/*
 * Builds the JSON text that answers a page's call. The command's value is spliced in raw, with
 * only ill-formed UTF-8 replaced, while error texts, keys, names and lost texts are serialised
 * through nlohmann::json. `value_part` leaves the object open, so each reply appends its own
 * members and the closing brace.
 */
#include "platform/linux/bridge_reply.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace vellumark::platform {
namespace {

std::string json_text(std::string_view text) {
  // Compact output; the replace handler turns ill-formed UTF-8 into U+FFFD instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {"value":… without its closing brace.
std::string value_part(const std::string& value, size_t room) {
  // Replacing ill-formed sequences never touches ASCII, so the JSON around them stays as it was.
  std::string out = "{\"value\":";
  // `room` is what callers append afterwards, so the reply grows once: 1 for the closing brace in
  // `bridge_reply`.
  out.reserve(out.size() + value.size() + room);
  if (is_valid_utf8(value)) {
    out += value;
  } else {
    out += to_valid_utf8(value);
  }
  return out;
}

}  // namespace

std::string bridge_reply(const Result<std::string>& result) {
  if (!result) return "{\"error\":" + json_text(result.error()) + "}";
  return value_part(*result, 1) + "}";
}

std::string bridge_reply_with_text(const TextReply& reply) {
  const std::string text = json_text(reply.text);
  // The 32 extra bytes cover the member names, quotes, commas and closing brace around the key.
  return value_part(reply.json, text.size() + reply.key.size() + 32) +
         ",\"key\":" + json_text(reply.key) + ",\"text\":" + text + "}";
}

std::string bridge_reply_with_pieces(const TextReply& reply, std::string_view name, size_t pieces) {
  return value_part(reply.json, 0) + ",\"key\":" + json_text(reply.key) +
         ",\"take\":" + json_text(name) + ",\"pieces\":" + std::to_string(pieces) +
         ",\"lost\":" + json_text(reply.lost) + "}";
}

}  // namespace vellumark::platform
