#pragma once

#include <span>
#include <string_view>

namespace vellumark::json {

class Reader;
class Writer;

enum class Presence { required, optional };

// One field of a record: its key, whether it may be missing, how its value is read into the
// record and how it is written out of it (`write` may be null for a record that is only read).
template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader& reader, R& record);
  void (*write)(Writer& writer, const R& record);
};

// A record type: its name as messages give it ("AppConfig" gives "struct AppConfig") and its
// fields in record order, which is the order of the array form and of both written forms.
template <class R>
struct RecordType {
  std::string_view name;
  std::span<const Field<R>> fields;
};

}  // namespace vellumark::json
