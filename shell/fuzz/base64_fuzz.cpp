// Feeds arbitrary text to the strict Base64 decoder: it must never crash, whatever it accepts is
// the one canonical text of the bytes it gives, and every refusal is one of its four texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool known_refusal(const std::string& text) {
  return text.starts_with("Invalid byte ") || text.starts_with("Invalid last symbol ") ||
         text == "Encoded text cannot have a 6-bit remainder." || text == "Invalid padding";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vellumark::Result<std::string> decoded = vellumark::base64_decode(text);
  if (decoded)
    require(vellumark::base64_encode(*decoded) == text);
  else
    require(known_refusal(decoded.error()));
  // And every byte string round-trips.
  const vellumark::Result<std::string> back =
      vellumark::base64_decode(vellumark::base64_encode(text));
  require(back && *back == text);
  return 0;
}
