#pragma once

// How reader messages show a value they did not expect: "string \"a\\tb\"", "floating point `1.0`".

#include <string>
#include <string_view>

namespace vellumark::json {

// The text in double quotes with \t \r \n \0 \\ \" escaped and every control, format,
// separator, unassigned or combining code point as \u{hex}.
std::string quoted_for_message(std::string_view utf8);

// The shortest digits that read back as `value`, in plain decimal and never with an exponent,
// with ".0" when there is no fraction: "1.5", "100.0", "0.0000001", "1000…000.0".
std::string shortest_float(double value);

}  // namespace vellumark::json
