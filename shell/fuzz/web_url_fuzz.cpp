// Feeds arbitrary text to the address parser, as the page may send any text as an address. It
// must never crash, and what it writes must parse again into the very same text, since that text
// is what the client is handed and what error texts show.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/web_url.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<vellumark::WebUrl> url = vellumark::parse_web_url(input);
  if (!url) return 0;
  const std::string written = vellumark::serialize_without_credentials(*url);
  const std::optional<vellumark::WebUrl> again = vellumark::parse_web_url(written);
  require(again.has_value());
  require(vellumark::serialize_without_credentials(*again) == written);
  require(again->username.empty() && again->password.empty());
  return 0;
}
