#pragma once

// How reader messages show a value they did not expect: "string \"a\\tb\"", "floating point `1.0`".

#include <string>
#include <string_view>

namespace vellumark::json {

// The text in double quotes with \t \r \n \0 \\ \" escaped and every control, format,
// separator, unassigned or combining code point as \u{hex}.
std::string quoted_for_message(std::string_view utf8);

// The shortest text that reads back as `value`: plain decimals from 1e-5 up to 1e16 (always
// with a fraction, "1.0"), otherwise "1.5e300" / "1e-7".
std::string shortest_float(double value);

}  // namespace vellumark::json
