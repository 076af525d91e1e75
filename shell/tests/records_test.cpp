/*
 * Checks the JSON form of the stored records (settings, window placement and login profiles):
 * exact pretty and compact layouts, string escaping by character class, and writes that stand
 * alone across calls and threads. It also checks round trips through file text and through parsed
 * command arguments. expect_round_trips writes a value both ways, reads each form back, and
 * requires that writing a value it read gives the same pretty bytes again.
 */
#include "app/records.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellumark {
namespace {

// Every escape class: quotation mark, backslash, the five short escapes, other controls, and
// what stays as itself (solidus, DEL, non-ASCII).
const std::string kEveryClass =
    "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
const std::string kEveryClassWritten = R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                                       "\x7f\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"";

// Writes `value` in both forms and reads each back, from a file's text and as a command argument.
template <class R>
void expect_round_trips(const R& value) {
  const std::string pretty = record_to_pretty_json(value);
  const std::string compact = record_to_json(value);
  // File text is read from both the pretty and the compact form, so reading must not depend on
  // whitespace or layout.
  const Result<R> from_pretty = record_from_file_text<R>(pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error() << "\n" << pretty;
  EXPECT_EQ(*from_pretty, value) << pretty;
  const Result<R> from_compact = record_from_file_text<R>(compact);
  ASSERT_TRUE(from_compact) << from_compact.error() << "\n" << compact;
  EXPECT_EQ(*from_compact, value) << compact;
  // The argument path takes an already parsed JSON value rather than text, which is how a command
  // argument arrives.
  const Result<R> from_argument = record_from_argument<R>(nlohmann::json::parse(compact));
  ASSERT_TRUE(from_argument) << from_argument.error();
  EXPECT_EQ(*from_argument, value) << compact;
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(record_to_pretty_json(*from_pretty), pretty);
}

TEST(Records, SettingsFileLayout) {
  const std::string text = record_to_pretty_json(AppConfig{std::nullopt, "tray"});
  // The size pins the exact byte count, so any extra whitespace fails the test. There is no
  // newline after the closing brace, and an absent value is written as null rather than left out.
  EXPECT_EQ(text, "{\n  \"apiBaseUrl\": null,\n  \"closeAction\": \"tray\"\n}");
  EXPECT_EQ(text.size(), 49u);
  EXPECT_EQ(record_to_json(AppConfig{"https://h:8/", std::nullopt}),
            R"({"apiBaseUrl":"https://h:8/","closeAction":null})");
}

TEST(Records, PlacementLayouts) {
  const std::string compact = record_to_json(WindowBounds{});
  EXPECT_EQ(compact, R"({"x":0,"y":0,"width":0,"height":0,"maximized":false})");
  EXPECT_EQ(compact.size(), 52u);
  // These are the limits of each field: x and y span the full signed 32-bit range, and width spans
  // the full unsigned one. Each is written as a plain integer.
  EXPECT_EQ(record_to_pretty_json(WindowBounds{-2147483648, 2147483647, 4294967295u, 0, true}),
            "{\n  \"x\": -2147483648,\n  \"y\": 2147483647,\n  \"width\": 4294967295,\n"
            "  \"height\": 0,\n  \"maximized\": true\n}");
}

TEST(Records, AccountsFileLayouts) {
  // An empty list is written as [] on a single line rather than opened over two lines.
  EXPECT_EQ(record_to_pretty_json(LoginProfilesFile{}),
            "{\n  \"profiles\": [],\n  \"lastUsedEmail\": null\n}");
  const LoginProfilesFile two{{{"a@x", "QUJD", true}, {"b@x", "", false}}, "b@x"};
  EXPECT_EQ(record_to_pretty_json(two),
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"email\": \"a@x\",\n"
            "      \"encryptedPassword\": \"QUJD\",\n"
            "      \"autoLogin\": true\n"
            "    },\n"
            "    {\n"
            "      \"email\": \"b@x\",\n"
            "      \"encryptedPassword\": \"\",\n"
            "      \"autoLogin\": false\n"
            "    }\n"
            "  ],\n"
            "  \"lastUsedEmail\": \"b@x\"\n"
            "}");
  // The compact form has no spaces at all, not even after colons or commas, and it keeps the same
  // key order as the pretty form.
  EXPECT_EQ(record_to_json(two),
            R"({"profiles":[{"email":"a@x","encryptedPassword":"QUJD","autoLogin":true},)"
            R"({"email":"b@x","encryptedPassword":"","autoLogin":false}],"lastUsedEmail":"b@x"})");
}

TEST(Records, StringsAreEscapedByClass) {
  EXPECT_EQ(record_to_json(AppConfig{kEveryClass, ""}),
            R"({"apiBaseUrl":)" + kEveryClassWritten + R"(,"closeAction":""})");
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  EXPECT_EQ(record_to_json(LoginProfile{controls, "", false}),
            R"({"email":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r)"
            R"(\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a)"
            R"(\u001b\u001c\u001d\u001e\u001f","encryptedPassword":"","autoLogin":false})");
}

// Texts are built in a buffer that each thread keeps: a long text must leave nothing behind in a
// shorter one after it, and two threads writing at once (the main thread and the accounts'
// worker) must each get their own.
TEST(Records, EveryWriteStandsAlone) {
  LoginProfilesFile many;
  // 300 profiles with 72-character passwords make a text far longer than the short ones written
  // after it. A reused buffer that kept its old tail would show up in those short texts.
  for (int i = 0; i < 300; ++i)
    many.profiles.push_back({"u" + std::to_string(i) + "@x", std::string(72, 'Q'), i % 2 == 0});
  many.last_used_email = "u7@x";
  const std::string long_text = record_to_pretty_json(many);
  EXPECT_EQ(record_to_pretty_json(AppConfig{}),
            "{\n  \"apiBaseUrl\": null,\n  \"closeAction\": null\n}");
  EXPECT_EQ(record_to_json(WindowBounds{}),
            R"({"x":0,"y":0,"width":0,"height":0,"maximized":false})");
  const Result<LoginProfilesFile> read_back = record_from_file_text<LoginProfilesFile>(long_text);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, many);
  // The view form must give the same text as the owning form, first for the long record and then
  // for an empty one written right after it.
  EXPECT_EQ(record_to_pretty_json_view(many), long_text);
  EXPECT_EQ(record_to_pretty_json_view(LoginProfilesFile{}),
            "{\n  \"profiles\": [],\n  \"lastUsedEmail\": null\n}");

  const std::string long_compact = record_to_json(many);
  const std::string short_text = record_to_pretty_json(WindowBounds{1, 2, 3, 4, true});
  // Counts how many of 400 writes differ from the expected text, so a single interleaving fault is
  // enough to fail.
  auto mismatches = [](auto write, const std::string& expected) {
    int wrong = 0;
    for (int i = 0; i < 400; ++i) wrong += write() != expected;
    return wrong;
  };
  // The long compact write and the short pretty write run at once on two threads, so any buffer
  // they shared would mix their texts.
  auto long_writes = std::async(std::launch::async, [&] {
    return mismatches([&] { return record_to_json(many); }, long_compact);
  });
  auto short_writes = std::async(std::launch::async, [&] {
    return mismatches(
        [] {
          return record_to_pretty_json(WindowBounds{1, 2, 3, 4, true});
        },
        short_text);
  });
  EXPECT_EQ(long_writes.get(), 0);
  EXPECT_EQ(short_writes.get(), 0);
}

TEST(Records, EveryRecordRoundTripsThroughBothForms) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  expect_round_trips(AppConfig{});
  // Leading and trailing spaces in a value must survive the round trip unchanged.
  expect_round_trips(AppConfig{"https://certs.example/api/", " Tray "});
  expect_round_trips(AppConfig{kEveryClass, controls});
  expect_round_trips(WindowBounds{});
  // The extreme values of every field must read back exactly.
  expect_round_trips(WindowBounds{-2147483648, -2147483648, 4294967295u, 4294967295u, true});
  expect_round_trips(WindowBounds{2147483647, 2147483647, 1, 0, false});
  expect_round_trips(LoginProfile{kEveryClass, "AAEC/+==", true});
  expect_round_trips(LoginProfilesFile{});
  // The list keeps its order and its duplicates: the first and last profiles share an email.
  expect_round_trips(LoginProfilesFile{
      {{"a@x", "QUJD", true}, {kEveryClass, controls, false}, {"a@x", "", false}}, kEveryClass});
}

}  // namespace
}  // namespace vellumark
