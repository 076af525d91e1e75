/*
 * Keeps the reader's nesting limit, its fixed message texts and a digit test in one header; each
 * is inline constexpr or inline, so every source file that includes it shares one definition.
 */
#pragma once

// The reader's nesting limit and general messages, shared by its parts (reader.cpp,
// reader_numbers.cpp).

#include <string_view>

namespace vellumark::json {

inline constexpr int kMaxDepth = 128;

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kOutOfRange = "number out of range";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursion = "recursion limit exceeded";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

// ASCII '0' to '9' only; unlike std::isdigit it needs no locale and no cast for bytes above 0x7F.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vellumark::json
