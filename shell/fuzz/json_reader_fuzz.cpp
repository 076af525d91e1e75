// Feeds arbitrary text to the record reader, as a file's text and as a parsed command argument.
// Malformed input must end in a message, never a crash; a record that reads must write and
// read back unchanged in both forms.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/records.h"

namespace {

using namespace vellumark;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// True when `text` ends with " at line L column C".
bool ends_with_position(std::string_view text) {
  auto strip_number = [&text] {
    const size_t digits = text.size() - text.find_last_not_of("0123456789") - 1;
    text.remove_suffix(digits);
    return digits > 0;
  };
  auto strip = [&text](std::string_view tail) {
    if (!text.ends_with(tail)) return false;
    text.remove_suffix(tail.size());
    return true;
  };
  return strip_number() && strip(" column ") && strip_number() && strip(" at line ");
}

template <class R>
void check_read(const Result<R>& read, bool from_file) {
  if (!read) {
    require(!read.error().empty());
    require(from_file == ends_with_position(read.error()));
    return;
  }
  for (const std::string& text : {record_to_json(*read), record_to_pretty_json(*read)}) {
    const Result<R> again = record_from_file_text<R>(text);
    require(again && *again == *read);
  }
}

template <class R>
void fuzz_record(std::string_view text, bool as_argument) {
  if (!as_argument) return check_read(record_from_file_text<R>(text), true);
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return;
  check_read(record_from_argument<R>(value), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record and where the text comes from.
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool as_argument = mode & 4;
  switch (mode & 3) {
    case 0:
      fuzz_record<AppConfig>(text, as_argument);
      break;
    case 1:
      fuzz_record<WindowBounds>(text, as_argument);
      break;
    case 2:
      fuzz_record<LoginProfile>(text, as_argument);
      break;
    default:
      fuzz_record<LoginProfilesFile>(text, as_argument);
      break;
  }
  return 0;
}
