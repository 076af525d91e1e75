#include "platform/linux/bridge_reply.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace vellumark::platform {

std::string bridge_reply(const Result<std::string>& result) {
  if (!result) {
    return nlohmann::json{{"error", result.error()}}.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
  }
  // Replacing ill-formed sequences never touches ASCII, so the JSON around them stays as it was.
  const std::string& value = *result;
  std::string out = "{\"value\":";
  out.reserve(out.size() + value.size() + 1);
  if (is_valid_utf8(value)) {
    out += value;
  } else {
    out += to_valid_utf8(value);
  }
  out += '}';
  return out;
}

}  // namespace vellumark::platform
