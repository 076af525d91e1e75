/*
 * Tests the login-profile store: saving, listing and deleting profiles and decrypting their
 * passwords, all backed by login-profiles.json in a temporary home. The fixture creates the config
 * directory and wraps store results as strings, so each check compares one text. Passwords are
 * sealed with platform::protect_for_user and stored in Base64, and the tests confirm that neither
 * the plain text nor its bare Base64 reaches the file. The cases cover save order, the last-used
 * email after a delete, duplicate emails, array forms, damaged files left untouched, stored values
 * that fail to open, and a missing config directory.
 */
#include "app/login_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/config_files.h"
#include "base/base64.h"
#include "platform/data_protection.h"
#include "temp_home.h"

// The key lives in the key file here (the tests see no session bus); the Secret Service road is
// data_protection_test's.

namespace vellumark {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Each test gets a fresh TempHome. The constructor makes the config directory because saving fails
// without it, as the last test shows.
class LoginProfiles : public ::testing::Test {
 protected:
  LoginProfiles() { home.make_config_dir(); }

  fs::path file() const { return home.config_file("login-profiles.json"); }
  std::string on_disk() const { return TempHome::read(file()); }
  void put(const std::string& text) const { TempHome::write(file(), text); }

  // The answer form of read_login_profiles, or its error.
  static std::string answer() {
    const Result<LoginProfilesFile> r = read_login_profiles_file();
    return r ? record_to_json(*r) : r.error();
  }
  // Emails in the order the file stores the profiles.
  static std::vector<std::string> emails() {
    std::vector<std::string> out;
    const Result<LoginProfilesFile> file = read_login_profiles_file();
    for (const auto& p : file->profiles) out.push_back(p.email);
    return out;
  }
  // The "ok: " prefix keeps a stored empty password apart from an empty error text.
  static std::string password_of(const std::string& email) {
    const Result<std::string> r = decrypt_login_password(email);
    return r ? "ok: " + *r : r.error();
  }

  TempHome home;
};

// Reading and decrypting with no file create nothing. Deleting does write a file, with two-space
// indentation and an empty profile list.
TEST_F(LoginProfiles, NoFile) {
  EXPECT_EQ(answer(), R"({"profiles":[],"lastUsedEmail":null})");
  EXPECT_EQ(password_of("a@x"), "profile not found");
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(delete_login_profile("a@x"));
  EXPECT_EQ(on_disk(), "{\n  \"profiles\": [],\n  \"lastUsedEmail\": null\n}");
}

TEST_F(LoginProfiles, SavesKeepFirstSavedOrderAndTheLastUsedEmail) {
  // Passwords with blanks, which no Base64 text can hold by chance.
  ASSERT_TRUE(save_login_profile("a@x", "pass a", false));
  ASSERT_TRUE(save_login_profile("b@x", "pass b", true));
  ASSERT_TRUE(save_login_profile("a@x", "pass a2", true));
  ASSERT_TRUE(save_login_profile("A@x", "", false));
  ASSERT_TRUE(save_login_profile(" a@x ", "pass s", false));
  EXPECT_EQ(emails(), (std::vector<std::string>{"a@x", "b@x", "A@x", " a@x "}));
  const LoginProfilesFile read = *read_login_profiles_file();
  // a@x keeps the auto-login flag from its second save.
  EXPECT_TRUE(read.profiles[0].auto_login);
  EXPECT_EQ(read.last_used_email, " a@x ");
  EXPECT_EQ(password_of("a@x"), "ok: pass a2");
  EXPECT_EQ(password_of("b@x"), "ok: pass b");
  EXPECT_EQ(password_of("A@x"), "ok: ") << "the empty password is stored like any other";
  // Saving again moves last_used_email back to b@x, even though that profile already exists.
  ASSERT_TRUE(save_login_profile("b@x", "pass b", true));
  EXPECT_EQ(read_login_profiles_file()->last_used_email, "b@x");

  // The answer carries every protected value as stored; the file holds no password itself, nor
  // a password merely in Base64.
  const std::string text = on_disk();
  const LoginProfilesFile last = *read_login_profiles_file();
  for (const auto& p : last.profiles)
    EXPECT_NE(answer().find(p.encrypted_password), std::string::npos);
  for (const char* plain : {"pass a2", "pass b", "pass s"}) {
    EXPECT_EQ(text.find(plain), std::string::npos) << plain;
    EXPECT_EQ(text.find(base64_encode(plain)), std::string::npos) << plain;
  }
}

// Deleting an account that is not the last used one leaves last_used_email alone. Deleting the
// last used one moves it to the first profile left. Deleting an unknown email still succeeds.
// Removing the final profile leaves null.
TEST_F(LoginProfiles, DeleteMovesTheLastUsedEmailToTheFirstLeft) {
  for (const char* email : {"a@x", "b@x", "c@x"})
    ASSERT_TRUE(save_login_profile(email, "p", false));
  ASSERT_TRUE(delete_login_profile("b@x"));
  EXPECT_EQ(read_login_profiles_file()->last_used_email, "c@x") << "another account: unchanged";
  ASSERT_TRUE(delete_login_profile("c@x"));
  EXPECT_EQ(read_login_profiles_file()->last_used_email, "a@x")
      << "the first left, not the one before";
  ASSERT_TRUE(delete_login_profile("nobody@x"));
  ASSERT_TRUE(delete_login_profile("a@x"));
  EXPECT_EQ(answer(), R"({"profiles":[],"lastUsedEmail":null})");
}

TEST_F(LoginProfiles, DeletingTheLastUsedInTheMiddleTakesTheFirstLeft) {
  // First and last left differ here, and neither is the one saved before the removed one.
  for (const char* email : {"a@x", "b@x", "c@x"})
    ASSERT_TRUE(save_login_profile(email, "p", false));
  ASSERT_TRUE(save_login_profile("b@x", "p", false));
  ASSERT_TRUE(delete_login_profile("b@x"));
  EXPECT_EQ(emails(), (std::vector<std::string>{"a@x", "c@x"}));
  EXPECT_EQ(read_login_profiles_file()->last_used_email, "a@x");
}

// A file with two a@x entries, written directly. Decrypting and saving act only on the first
// match, while the delete removes both.
TEST_F(LoginProfiles, TwoProfilesWithOneEmail) {
  ASSERT_TRUE(save_login_profile("a@x", "first", false));
  ASSERT_TRUE(save_login_profile("b@x", "second", false));
  LoginProfilesFile twice = *read_login_profiles_file();
  twice.profiles[1].email = "a@x";
  twice.last_used_email = "nobody@x";
  ASSERT_TRUE(write_login_profiles_file(twice));

  EXPECT_EQ(password_of("a@x"), "ok: first");
  ASSERT_TRUE(save_login_profile("a@x", "third", true));
  LoginProfilesFile after = *read_login_profiles_file();
  EXPECT_EQ(after.profiles[1], twice.profiles[1]) << "only the first is updated";
  EXPECT_EQ(password_of("a@x"), "ok: third");
  ASSERT_TRUE(delete_login_profile("a@x"));
  EXPECT_EQ(answer(), R"({"profiles":[],"lastUsedEmail":null})");
}

// The array form and the unknown "theme" key are read without complaint. The next write, a delete
// that finds nothing, rewrites the file in object form and drops "theme".
TEST_F(LoginProfiles, ArrayFormsAndUnknownKeysAreReadAndWrittenAway) {
  const std::string sealed = base64_encode(*platform::protect_for_user("pw"));
  put(R"({"theme":1,"profiles":[["a@x",")" + sealed + R"(",true]],"lastUsedEmail":"a@x"})");
  EXPECT_EQ(answer(), R"({"profiles":[{"email":"a@x","encryptedPassword":")" + sealed +
                          R"(","autoLogin":true}],"lastUsedEmail":"a@x"})");
  EXPECT_EQ(password_of("a@x"), "ok: pw");
  ASSERT_TRUE(delete_login_profile("nobody@x"));
  EXPECT_EQ(on_disk(),
            "{\n  \"profiles\": [\n    {\n      \"email\": \"a@x\",\n"
            "      \"encryptedPassword\": \"" +
                sealed +
                "\",\n"
                "      \"autoLogin\": true\n    }\n  ],\n  \"lastUsedEmail\": \"a@x\"\n}");

  put(R"([[], null])");
  EXPECT_EQ(answer(), R"({"profiles":[],"lastUsedEmail":null})");
  put(R"([[]])");
  EXPECT_EQ(
      answer(),
      "invalid length 1, expected struct LoginProfilesFile with 2 elements at line 1 column 4");
  put(R"({"profiles":[["a@x","QQ=="]]})");
  EXPECT_EQ(answer(),
            "invalid length 2, expected struct LoginProfile with 3 elements at line 1 column 27");
}

// Each damaged text gives one message from every command, and the file keeps its exact bytes. Text
// that is not UTF-8 is reported without a position.
TEST_F(LoginProfiles, ADamagedFileRefusesEveryCommandAndIsLeftAlone) {
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"profiles":[{"email":"a@x","encryptedPassword":"QQ=="}]})",
       "missing field `autoLogin` at line 1 column 55"},
      {R"({"profiles":[],"profiles":[]})", "duplicate field `profiles` at line 1 column 25"},
      {"\xFF", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : damaged) {
    put(text);
    EXPECT_EQ(answer(), message);
    EXPECT_EQ(save_login_profile("a@x", "p", true).error(), message);
    EXPECT_EQ(delete_login_profile("a@x").error(), message);
    EXPECT_EQ(password_of("a@x"), message);
    EXPECT_EQ(on_disk(), text);
  }
}

// Three stored values fail to open. One has its Base64 padding stripped, one has a line feed after
// its eighth character, and one decrypts to bytes ending in an unfinished UTF-8 sequence. The last
// profile opens normally.
TEST_F(LoginProfiles, StoredValuesThatDoNotOpen) {
  const std::string sealed = base64_encode(*platform::protect_for_user("pw"));
  const std::string not_utf8 = base64_encode(*platform::protect_for_user("ab\xC3"));
  std::string stripped = sealed;
  while (stripped.back() == '=') stripped.pop_back();
  ASSERT_NE(stripped, sealed) << "pick a length that needs padding";
  const std::string broken = sealed.substr(0, 8) + "\n" + sealed.substr(8);
  LoginProfilesFile f{{{"stripped", stripped, false},
                       {"broken", broken, false},
                       {"utf8", not_utf8, false},
                       {"good", sealed, false}},
                      std::nullopt};
  ASSERT_TRUE(write_login_profiles_file(f));
  EXPECT_EQ(password_of("stripped"), "Invalid padding");
  EXPECT_EQ(password_of("broken"), "Encoded text cannot have a 6-bit remainder.");
  EXPECT_EQ(password_of("utf8"), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(password_of("good"), "ok: pw");

  // Under another key (another user's, or a key that was lost) the value does not open.
  fs::remove(home.data_dir() / "data-protection.key");
  // Sealing again after the removal puts a key other than the one that sealed "good" in place, so
  // decrypting "good" fails.
  ASSERT_TRUE(platform::protect_for_user("new key"));
  EXPECT_EQ(password_of("good"), "CryptUnprotectData failed");
}

// With the config directory gone, reading reports no profiles, both writing commands fail with the
// operating system's error, and neither recreates the directory.
TEST_F(LoginProfiles, WithoutTheDirectoryNothingIsCreated) {
  fs::remove_all(home.config_dir());
  EXPECT_EQ(answer(), R"({"profiles":[],"lastUsedEmail":null})");
  EXPECT_EQ(save_login_profile("a@x", "p", false).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(delete_login_profile("a@x").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home.config_dir()));
}

}  // namespace
}  // namespace vellumark
