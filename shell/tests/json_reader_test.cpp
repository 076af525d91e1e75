/*
 * Tests the record reader, which turns JSON into AppConfig, WindowBounds and LoginProfilesFile
 * records or into an error message. There are two inputs: raw file text, and a value that
 * nlohmann::json has already parsed. Each case runs a reader over its input and compares one
 * string: the record written back compactly by record_to_json, or "error: " followed by the
 * reader's message. Errors from file text end with a line and column, while argument errors have
 * no position. The cases cover object and array forms, unknown and repeated keys, wrong lengths
 * and kinds, integer ranges, how numbers are printed, malformed text, byte-counted columns, the
 * nesting limit and string escapes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/records.h"

namespace vellumark {
namespace {

using Outcome = std::string (*)(std::string_view);

// The record as its compact form, or the reader's error text.
template <class R>
std::string file(std::string_view text) {
  // A Result is truthy on success. Success and failure both become one string, so each case
  // compares a single expected text, and the "error: " prefix keeps an error from matching a
  // record's JSON.
  const Result<R> r = record_from_file_text<R>(text);
  return r ? record_to_json(*r) : "error: " + r.error();
}

// nlohmann::json::parse throws on malformed text instead of returning an error, so every argument
// case below feeds well-formed JSON and tests only the reader's checks on the parsed value.
template <class R>
std::string argument(std::string_view text) {
  const Result<R> r = record_from_argument<R>(nlohmann::json::parse(text));
  return r ? record_to_json(*r) : "error: " + r.error();
}

// One input, the reader to run over it, and the exact text that reader must produce.
struct Case {
  Outcome read;
  std::string text;
  std::string expected;
};

// EXPECT rather than ASSERT lets every case run after a failure, and the streamed input names the
// case that failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << "input: " << c.text;
}

// Instantiations of the file-text reader for each record type; they decay to Outcome pointers so
// any Case can hold them.
const auto config = file<AppConfig>;
const auto bounds = file<WindowBounds>;
const auto profiles = file<LoginProfilesFile>;

// Compact form of an AppConfig with both optional texts absent, expected wherever the input sets
// neither of them.
constexpr std::string_view kNoConfig = R"({"apiBaseUrl":null,"closeAction":null})";

// Output always follows the record's field order, whatever order the members came in. The array
// form fills fields by position, so [null,"tray"] sets apiBaseUrl to null and closeAction to
// "tray". Key matching is case-sensitive, so "CloseAction" is skipped as unknown. The second
// bounds case spans the full i32 range for x and y, and the full u32 range for width. Profiles may
// mix array and object forms at each level.
TEST(RecordReaderFile, AcceptsObjectsArraysAndWhiteSpace) {
  check({
      {config, "{}", std::string(kNoConfig)},
      {config, " \t\r\n{ \"closeAction\" :\n\"tray\" } \r\n\t ",
       R"({"apiBaseUrl":null,"closeAction":"tray"})"},
      {config, R"([null,"tray"])", R"({"apiBaseUrl":null,"closeAction":"tray"})"},
      {config, R"({"closeAction":"exit","apiBaseUrl":"https://h/"})",
       R"({"apiBaseUrl":"https://h/","closeAction":"exit"})"},
      {config, R"({"apiBaseUrl":null,"closeAction":null})", std::string(kNoConfig)},
      // Unknown members are skipped whatever they hold; keys are compared after unescaping.
      {config, R"({"zz":{"a":[1,-2.5e+3,{"b":null}],"c":"\"\u00e9"},"close\u0041ction":"x"})",
       R"({"apiBaseUrl":null,"closeAction":"x"})"},
      {config, R"({"CloseAction":"x"})", std::string(kNoConfig)},
      {bounds, "[1, 2, 3, 4, true]", R"({"x":1,"y":2,"width":3,"height":4,"maximized":true})"},
      {bounds,
       R"({"maximized":false,"height":0,"width":4294967295,"y":2147483647,"x":-2147483648})",
       R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"maximized":false})"},
      {profiles, R"({"profiles":[]})", R"({"profiles":[],"lastUsedEmail":null})"},
      {profiles,
       R"([[["a","b",true],{"autoLogin":false,"encryptedPassword":"d","email":"c"}],"a"])",
       R"({"profiles":[{"email":"a","encryptedPassword":"b","autoLogin":true},)"
       R"({"email":"c","encryptedPassword":"d","autoLogin":false}],"lastUsedEmail":"a"})"},
  });
}

// Each column points at the byte where the problem became known. For "{}" a missing x is reported
// at column 2, the closing brace. For {"closeAction":"a","closeAction":"b"} column 32 is the
// closing quote of the second key. For [1,2,3,4] column 9 is the ']'. In file text an extra array
// element reads as trailing characters, not as a length error. A whole number that does not fit is
// an "invalid value", while a fraction or exponent makes it an "invalid type" even when the value
// is whole (1e3 is printed as 1000.0). In {"x":2147483648} column 15 is the last of the ten
// digits.
TEST(RecordReaderFile, RecordMessagesWithPositions) {
  check({
      // Missing and repeated keys.
      {bounds, "{}", "error: missing field `x` at line 1 column 2"},
      {bounds, R"({"x":1,"width":3})", "error: missing field `y` at line 1 column 17"},
      {profiles, "{}", "error: missing field `profiles` at line 1 column 2"},
      {profiles, R"({"profiles":[{"email":"a","encryptedPassword":"b"}]})",
       "error: missing field `autoLogin` at line 1 column 50"},
      {config, R"({"closeAction":"a","closeAction":"b"})",
       "error: duplicate field `closeAction` at line 1 column 32"},
      {profiles, R"({"profiles":[{"email":"a","email":"b"}]})",
       "error: duplicate field `email` at line 1 column 33"},
      // Array forms of the wrong length.
      {config, "[]",
       "error: invalid length 0, expected struct AppConfig with 2 elements at line 1 "
       "column 2"},
      {bounds, "[1,2,3,4]",
       "error: invalid length 4, expected struct WindowBounds with 5 elements "
       "at line 1 column 9"},
      {profiles, "[[]]",
       "error: invalid length 1, expected struct LoginProfilesFile with 2 "
       "elements at line 1 column 4"},
      {profiles, R"({"profiles":[["a","b"]]})",
       "error: invalid length 2, expected struct LoginProfile with 3 elements at line 1 column 22"},
      {bounds, "[1,2,3,4,true,5]", "error: trailing characters at line 1 column 15"},
      {profiles, R"({"profiles":[["a","b",true,1]]})",
       "error: trailing characters at line 1 column 28"},
      {bounds, "[1,2,3,4,true,]", "error: trailing comma at line 1 column 15"},
      {profiles, R"({"profiles":[["a","b",true],]})", "error: trailing comma at line 1 column 29"},
      {profiles, "{\"profiles\":[\n  [\"a\",\"b\",true],\n  ]}",
       "error: trailing comma at line 3 column 3"},
      {bounds, "[1,2,3,4,true,", "error: trailing characters at line 1 column 14"},
      // A value of the wrong kind in place of the record, with every description of a value.
      {config, "null", "error: invalid type: null, expected struct AppConfig at line 1 column 4"},
      {bounds, "true",
       "error: invalid type: boolean `true`, expected struct WindowBounds at line 1 column 4"},
      {bounds, "false",
       "error: invalid type: boolean `false`, expected struct WindowBounds at line 1 column 5"},
      {config, "-1",
       "error: invalid type: integer `-1`, expected struct AppConfig at line 1 "
       "column 2"},
      {config, "7",
       "error: invalid type: integer `7`, expected struct AppConfig at line 1 column 1"},
      {config, "1.5",
       "error: invalid type: floating point `1.5`, expected struct AppConfig at "
       "line 1 column 3"},
      {config, R"("tray")",
       "error: invalid type: string \"tray\", expected struct AppConfig at "
       "line 1 column 6"},
      {profiles, R"({"profiles":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 12"},
      {profiles, R"({"profiles":[1]})",
       "error: invalid type: integer `1`, expected struct LoginProfile at line 1 column 14"},
      // Optional texts.
      {config, R"({"closeAction":1})",
       "error: invalid type: integer `1`, expected a string at line 1 column 16"},
      {config, R"({"closeAction":[]})",
       "error: invalid type: sequence, expected a string at line 1 column 15"},
      {config, R"({"apiBaseUrl":{"a":1}})",
       "error: invalid type: map, expected a string at line 1 column 14"},
      {config, R"([true,null])",
       "error: invalid type: boolean `true`, expected a string at line 1 column 5"},
      {profiles, R"({"profiles":[],"lastUsedEmail":5})",
       "error: invalid type: integer `5`, expected a string at line 1 column 32"},
      // Integers: kind, fraction, exponent and range.
      {bounds, R"({"x":1,"y":2,"width":-1,"height":0,"maximized":false})",
       "error: invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {bounds, R"({"x":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {bounds, R"({"x":-2147483649})",
       "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
      {bounds, R"([0,0,4294967296,0,false])",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {bounds, R"({"height":1.5})",
       "error: invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {bounds, R"({"x":1.0})",
       "error: invalid type: floating point `1.0`, expected i32 at line 1 column 8"},
      {bounds, R"({"x":1e3})",
       "error: invalid type: floating point `1000.0`, expected i32 at line 1 column 8"},
      // "-0" is a number without fraction or exponent, and in range.
      {bounds, R"({"x":-0,"y":-0,"width":-0,"height":0,"maximized":false})",
       R"({"x":0,"y":0,"width":0,"height":0,"maximized":false})"},
      {config, R"({"closeAction":-0})",
       "error: invalid type: integer `0`, expected a string at line 1 column 17"},
      // Whole numbers past 64 bits are still integers, out of range.
      {bounds, R"({"x":18446744073709551616})",
       "error: invalid value: integer `18446744073709551616`, expected i32 at line 1 column 25"},
      {bounds, R"({"x":-9223372036854775809})",
       "error: invalid value: integer `-9223372036854775809`, expected i32 at line 1 column 25"},
      {bounds, "[0,0," + std::string(400, '9') + ",0,false]",
       "error: invalid value: integer `" + std::string(400, '9') +
           "`, expected u32 at line 1 column 405"},
      {config, R"({"apiBaseUrl":-123456789012345678901234567890})",
       "error: invalid type: integer `-123456789012345678901234567890`, expected a string at "
       "line 1 column 45"},
      // Floats in plain decimal with their shortest digits, never with an exponent.
      {bounds, R"({"x":18446744073709551616.0})",
       "error: invalid type: floating point `18446744073709552000.0`, expected i32 at line 1 "
       "column 27"},
      {bounds, R"({"x":-9223372036854775809e0})",
       "error: invalid type: floating point `-9223372036854776000.0`, expected i32 at line 1 "
       "column 27"},
      {bounds, R"({"x":1e30})",
       "error: invalid type: floating point `1000000000000000000000000000000.0`, expected i32 at "
       "line 1 column 9"},
      {bounds, R"({"x":1e-7})",
       "error: invalid type: floating point `0.0000001`, expected i32 at line 1 column 9"},
      {bounds, R"({"x":1e2})",
       "error: invalid type: floating point `100.0`, expected i32 at line 1 column 8"},
      {bounds, R"({"x":-123.456e-2})",
       "error: invalid type: floating point `-1.23456`, expected i32 at line 1 column 16"},
      {bounds, R"({"x":"1"})",
       "error: invalid type: string \"1\", expected i32 at line 1 column 8"},
      {bounds, R"({"width":null})", "error: invalid type: null, expected u32 at line 1 column 13"},
      // Booleans.
      {bounds, "[0,0,0,0,1]",
       "error: invalid type: integer `1`, expected a boolean at line 1 "
       "column 10"},
      {bounds, "[0,0,0,0,null]",
       "error: invalid type: null, expected a boolean at line 1 "
       "column 13"},
      {bounds, R"([0,0,0,0,"true"])",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 15"},
  });
}

TEST(RecordReaderFile, MalformedTextMessagesWithPositions) {
  check({
      {config, "", "error: EOF while parsing a value at line 1 column 0"},
      {config, "  \n ", "error: EOF while parsing a value at line 2 column 1"},
      {config, "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {config, "\f{}", "error: expected value at line 1 column 1"},
      {config, "{} x", "error: trailing characters at line 1 column 4"},
      {config, "{}\n\n  {}", "error: trailing characters at line 3 column 3"},
      {config, "{", "error: EOF while parsing an object at line 1 column 1"},
      {config, "[", "error: EOF while parsing a list at line 1 column 1"},
      {config, R"({"apiBaseUrl":)", "error: EOF while parsing a value at line 1 column 14"},
      {config, R"({"apiBaseUrl":"x")", "error: EOF while parsing an object at line 1 column 17"},
      {config, R"({"apiBaseUrl":"x)", "error: EOF while parsing a string at line 1 column 16"},
      {config, R"({"apiBaseUrl" "x"})", "error: expected `:` at line 1 column 15"},
      {config, R"({"apiBaseUrl":"x" "closeAction":null})",
       "error: expected `,` or `}` at line 1 column 19"},
      {config, R"({"apiBaseUrl":"x",})", "error: trailing comma at line 1 column 19"},
      {config, R"({"apiBaseUrl":"x",)", "error: EOF while parsing a value at line 1 column 18"},
      {config, "{1:2}", "error: key must be a string at line 1 column 2"},
      {config, "[null null]", "error: expected `,` or `]` at line 1 column 7"},
      {config, R"({"closeAction":nul})", "error: expected ident at line 1 column 19"},
      {config, R"({"closeAction":tru)", "error: EOF while parsing a value at line 1 column 18"},
      {bounds, R"({"x":01})", "error: invalid number at line 1 column 7"},
      {bounds, R"({"x":-})", "error: invalid number at line 1 column 7"},
      {bounds, R"({"x":1.})", "error: invalid number at line 1 column 8"},
      {bounds, R"({"x":1.)", "error: EOF while parsing a value at line 1 column 7"},
      {bounds, R"({"x":1e})", "error: invalid number at line 1 column 8"},
      {bounds, R"({"x":1e999})", "error: number out of range at line 1 column 10"},
      // Strings.
      {config, "{\"closeAction\":\"a\tb\"}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 18"},
      {config, "{\"closeAction\":\"a\nb\"}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {config, R"({"closeAction":"\x"})", "error: invalid escape at line 1 column 18"},
      {config, R"({"closeAction":"\u12"})", "error: invalid escape at line 1 column 22"},
      {config, R"({"closeAction":"\u12)", "error: EOF while parsing a string at line 1 column 20"},
      {config, R"({"closeAction":"\ud800"})",
       "error: unexpected end of hex escape at line 1 column 23"},
      {config, R"({"closeAction":"\ud800\u0041"})",
       "error: lone leading surrogate in hex escape at line 1 column 28"},
      {config, R"({"closeAction":"\udc00"})",
       "error: lone leading surrogate in hex escape at line 1 column 22"},
      // Inside skipped members.
      {config, R"({"zz":[1,]})", "error: expected value at line 1 column 10"},
      {config, R"({"zz":[1 2]})", "error: expected `,` or `]` at line 1 column 10"},
      {config, R"({"zz":{"a" 1}})", "error: expected `:` at line 1 column 12"},
      {config, R"({"zz":{1:1}})", "error: key must be a string at line 1 column 8"},
      {config, R"({"zz":"a)", "error: EOF while parsing a string at line 1 column 8"},
      {config, R"({"zz":[)", "error: EOF while parsing a list at line 1 column 7"},
      {config, R"({"zz":[1)", "error: EOF while parsing a list at line 1 column 8"},
      {config, R"({"zz":{"a":1)", "error: EOF while parsing an object at line 1 column 12"},
      {config, R"({"zz":"\q"})", "error: invalid escape at line 1 column 9"},
      {config, R"({"zz":-x})", "error: invalid number at line 1 column 8"},
  });
}

TEST(RecordReaderFile, PositionsCountLinesAndBytes) {
  // Columns count bytes: "é" is two.
  check({
      {config, "{\n  \"apiBaseUrl\": null,\n  \"closeAction\": 5\n}",
       "error: invalid type: integer `5`, expected a string at line 3 column 18"},
      {config, "{\"apiBaseUrl\":\"\xC3\xA9\",\"closeAction\":7}",
       "error: invalid type: integer `7`, expected a string at line 1 column 34"},
      {config, "{\r\n\"closeAction\":7}",
       "error: invalid type: integer `7`, expected a string at line 2 column 15"},
  });
}

TEST(RecordReaderFile, NestingIsLimitedTo128Levels) {
  // nested(128) is the record plus 127 arrays, which is accepted. nested(129) adds one more level
  // and is refused. After the six bytes {"zz": the 128th '[' sits at column 6 + 128 = 134. That
  // gives the same column for 129 and for 100000 levels, because reading stops at the limit.
  auto nested = [](int levels) {
    // The record itself is the first level.
    return R"({"zz":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(config(nested(128)), kNoConfig);
  EXPECT_EQ(config(nested(129)), "error: recursion limit exceeded at line 1 column 134");
  EXPECT_EQ(config(nested(100000)), "error: recursion limit exceeded at line 1 column 134");
}

TEST(RecordReaderFile, DescribesStringsWithTheirEscapes) {
  check({
      {bounds, R"({"x":"a\"b\\c\n\t\r\u0000\u0001\u007f\u00ad\u0301 é/'中"})",
       "error: invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1}\\u{7f}\\u{ad}\\u{301} é/'中\", "
       "expected i32 at line 1 column 58"},
  });
}

TEST(RecordReaderFile, ReadsEveryEscapeForm) {
  const Result<AppConfig> r = record_from_file_text<AppConfig>(
      R"(["\"\\\/\b\f\n\r\t\u0001\u00e9\u4E2D\ud83d\ude00", "é中😀"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->api_base_url, "\"\\/\b\f\n\r\t\x01\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(r->close_action, "é中😀");
}

// The byte \xFF cannot occur in UTF-8. The error is placed at column 18, the closing quote that
// follows it.
TEST(RecordReaderFile, RefusesTextThatIsNotUtf8InsideAString) {
  EXPECT_EQ(config("{\"closeAction\":\"\xFF\"}"),
            "error: invalid unicode code point at line 1 column 18");
}

// A command argument reaches the reader already parsed: no positions, keys sorted and unique,
// an over-long array form is a length error.
TEST(RecordReaderArgument, MessagesWithoutPositions) {
  // Here nlohmann decides the kind of each number. A whole number beyond the 64-bit ranges arrives
  // as a floating point value, whereas the file reader keeps it as an out-of-range integer.
  // 18446744073709551615 is still an unsigned integer, so it fails as a value out of u32 range.
  // Floats print without an exponent, so 5e-324 becomes "0." followed by 323 zeros and a 5. Keys
  // come sorted, so in {"y":"s","x":1.0} the error is about x and never reaches the string in y.
  check({
      {argument<AppConfig>, "null", "error: invalid type: null, expected struct AppConfig"},
      {argument<AppConfig>, R"("tray")",
       "error: invalid type: string \"tray\", expected struct AppConfig"},
      {argument<AppConfig>, R"({"closeAction":" Tray ","other":[1,{"a":null}]})",
       R"({"apiBaseUrl":null,"closeAction":" Tray "})"},
      {argument<AppConfig>, R"([null,"tray"])", R"({"apiBaseUrl":null,"closeAction":"tray"})"},
      {argument<AppConfig>, R"([null])",
       "error: invalid length 1, expected struct AppConfig with 2 elements"},
      {argument<WindowBounds>, "[1,2,3,4,true,5]",
       "error: invalid length 6, expected fewer elements in array"},
      {argument<WindowBounds>, "[1,2,3,4,true]",
       R"({"x":1,"y":2,"width":3,"height":4,"maximized":true})"},
      {argument<WindowBounds>, "{}", "error: missing field `x`"},
      {argument<WindowBounds>, R"({"y":"s","x":1.0})",
       "error: invalid type: floating point `1.0`, expected i32"},
      {argument<WindowBounds>, R"({"y":2,"x":1,"width":1e300})",
       "error: invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u32"},
      {argument<WindowBounds>, R"({"x":18446744073709551616})",
       "error: invalid type: floating point `18446744073709552000.0`, expected i32"},
      {argument<WindowBounds>, R"({"x":-9223372036854775809})",
       "error: invalid type: floating point `-9223372036854776000.0`, expected i32"},
      {argument<WindowBounds>, R"({"x":1e-7})",
       "error: invalid type: floating point `0.0000001`, expected i32"},
      {argument<WindowBounds>, R"({"x":5e-324})",
       "error: invalid type: floating point `0." + std::string(323, '0') + "5`, expected i32"},
      {argument<WindowBounds>, R"({"x":0.1})",
       "error: invalid type: floating point `0.1`, expected i32"},
      {argument<WindowBounds>, R"({"x":1,"y":2,"width":18446744073709551615})",
       "error: invalid value: integer `18446744073709551615`, expected u32"},
      {argument<WindowBounds>, R"({"x":-9223372036854775808})",
       "error: invalid value: integer `-9223372036854775808`, expected i32"},
      {argument<WindowBounds>, R"({"x":1,"y":2,"width":3,"height":4,"maximized":0})",
       "error: invalid type: integer `0`, expected a boolean"},
      {argument<WindowBounds>, R"({"x":{"k":"v"}})", "error: invalid type: map, expected i32"},
  });
}

// Builds a value nested far past the 128-level limit, without parsing text. An error that reaches
// the caller, rather than a stack overflow, shows the reader counts depth as it goes.
TEST(RecordReaderArgument, DeepValuesAreRefusedWithoutRecursingThroughThem) {
  nlohmann::json nested = nlohmann::json::parse(R"({"zz":0})");
  nlohmann::json* inner = &nested["zz"];
  // Each step replaces the innermost value with [null] and moves into that null, so after 200
  // steps zz holds 200 nested arrays.
  for (int i = 0; i < 200; ++i) inner = &(*inner = nlohmann::json::array({nullptr}))[0];
  const Result<AppConfig> r = record_from_argument<AppConfig>(nested);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace vellumark
