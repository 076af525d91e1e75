/*
 * Checks the page served from embedded files: how a request path becomes a lookup key, exact-key
 * search, and content types by extension. It also checks that the built-in page has exactly one
 * start page, script and stylesheet, how command names are routed against the granted permissions,
 * and the manifest values carried by the app context. Each test stands alone and needs no display
 * or files on disk.
 */
#include "base/page_files.h"

#include <gtest/gtest.h>

#include "base/permissions.h"

namespace vellumark {
namespace {

TEST(PageFileKey, FollowsTheLookupRules) {
  // Each pair is a request path and the key it must map to. A path that reduces to nothing, such
  // as "" or "/", maps to the start page, so "/%2F" decodes to "//", reduces to the root and gives
  // "/index.html".
  const std::pair<std::string, std::string> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-a.css/", "/assets/index-a.css"},    // one trailing "/" dropped
      {"/assets/index-a.css//", "/assets/index-a.css/"},  // only one
      {"//index.html", "/index.html"},                    // exactly one leading "/"
      {"index.html", "/index.html"},
      {"/assets/a%2Db.js", "/assets/a-b.js"},  // percent-decoded
      {"/a%zz", "/a%zz"},                      // a broken escape stays as it is
      {"/a%2", "/a%2"},
      {"/%2F", "/index.html"},  // decoding happens before the leading "/" rule
  };
  // The path is streamed after a failure so that the failing case can be found in the output.
  for (const auto& [path, key] : cases) EXPECT_EQ(page_file_key(path), key) << path;
}

// The table is built by hand, so lookup and typing are checked apart from the real embedded files.
TEST(PageFiles, FindsByExactKeyAndTypesByExtension) {
  static constexpr uint8_t kBytes[] = {1, 2, 3};
  const PageFile files[] = {{"/index.html", kBytes}, {"/assets/index-x.js", kBytes}};
  EXPECT_EQ(find_page_file(files, "/index.html"), &files[0]);
  EXPECT_EQ(find_page_file(files, "/assets/index-x.js"), &files[1]);
  // Lookup is case-sensitive: only the exact key matches, so a differently cased path is not
  // found.
  EXPECT_EQ(find_page_file(files, "/INDEX.html"), nullptr);
  EXPECT_EQ(find_page_file(files, "/missing.css"), nullptr);

  EXPECT_EQ(page_content_type("/index.html"), "text/html");
  EXPECT_EQ(page_content_type("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(page_content_type("/assets/index-x.css"), "text/css");
}

TEST(EmbeddedPage, HoldsTheStartPageScriptAndStylesheet) {
  // Uses the real embedded files, so the counts check the page as it is built into the program.
  const auto files = embedded_page_files();
  ASSERT_NE(find_page_file(files, "/index.html"), nullptr);
  int scripts = 0, sheets = 0;
  for (const PageFile& f : files) {
    scripts += f.key.starts_with("/assets/") && f.key.ends_with(".js");
    sheets += f.key.starts_with("/assets/") && f.key.ends_with(".css");
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
}

TEST(CommandRoute, OnlyTheTwoEventCommandsOfTheShellAreGranted) {
  // An empty file list is enough here, because only the permissions of the built context are used.
  const std::vector<std::string> granted = build_app_context({}).permissions;
  EXPECT_EQ(route_command("plugin:event|listen", granted), CommandRoute::shell);
  EXPECT_EQ(route_command("plugin:event|unlisten", granted), CommandRoute::shell);
  // Near misses are refused rather than passed on: another event command, a trailing space, a
  // different case after the prefix, or a bare prefix. Only a lower-case "plugin:" prefix marks a
  // plugin command, as the "Plugin:" case below shows.
  for (const char* name : {"plugin:event|emit", "plugin:window|close", "plugin:event|listen ",
                           "plugin:Event|listen", "plugin:"})
    EXPECT_EQ(route_command(name, granted), CommandRoute::refused) << name;
  // The program's own commands need no grant; unknown ones are the dispatcher's to answer.
  for (const char* name : {"window_minimize", "nope", "Plugin:event|listen", ""})
    EXPECT_EQ(route_command(name, granted), CommandRoute::program) << name;
  // The refusal and not-found texts have fixed wordings, checked here byte for byte.
  EXPECT_EQ(not_allowed_text("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
}

TEST(AppContext, CarriesTheManifest) {
  // Built from the real embedded files, so the values below come from the manifest as compiled in.
  // The main window starts hidden and undecorated.
  const AppContext c = build_app_context(embedded_page_files());
  EXPECT_EQ(c.identity.product_name, "鹭岚");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "com.vellumark.desktop");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.width, 1100);
  EXPECT_EQ(c.main_window.height, 750);
  EXPECT_EQ(c.main_window.min_width, 900);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_FALSE(c.main_window.decorations);
  EXPECT_TRUE(c.main_window.resizable);
  EXPECT_EQ(c.package.description, "鹭岚 — Vellumark Desktop");
  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
}

}  // namespace
}  // namespace vellumark
