/*
 * Each operation reads the whole profiles file afresh, changes it in memory and writes it back
 * whole, so no state is kept between calls. Saving seals the password for the OS user, waiting no
 * longer than the deadline, and stores the sealed bytes as Base64. Reading the password back
 * decodes the Base64, unseals it and checks that the text is UTF-8. Profiles are matched by exact
 * e-mail, and a file that cannot be read stops every operation before anything is written.
 */
#include "app/login_profiles.h"

#include <algorithm>

#include "app/config_files.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "platform/data_protection.h"

namespace vellumark {

Result<LoginProfilesFile> read_login_profiles_file() {
  return load_record_file<LoginProfilesFile>(login_profiles_path());
}

Status write_login_profiles_file(const LoginProfilesFile& file) {
  return save_record_file(login_profiles_path(), file);
}

Status save_login_profile(const std::string& email, const std::string& password, bool auto_login,
                          platform::Deadline deadline) {
  Result<LoginProfilesFile> file = read_login_profiles_file();
  if (!file) return error(file.error());
  // Sealing comes before the lookup and the write, so a key-store failure or timeout leaves the
  // file untouched.
  const Result<std::string> sealed = platform::protect_for_user(password, deadline);
  if (!sealed) return error(sealed.error());
  std::string encrypted = base64_encode(*sealed);

  auto& profiles = file->profiles;
  const auto it = std::find_if(profiles.begin(), profiles.end(),
                               [&](const LoginProfile& p) { return p.email == email; });
  if (it != profiles.end()) {
    it->encrypted_password = std::move(encrypted);
    it->auto_login = auto_login;
  } else {
    profiles.push_back(LoginProfile{email, std::move(encrypted), auto_login});
  }
  file->last_used_email = email;
  return write_login_profiles_file(*file);
}

Status delete_login_profile(const std::string& email) {
  Result<LoginProfilesFile> file = read_login_profiles_file();
  if (!file) return error(file.error());
  std::erase_if(file->profiles, [&](const LoginProfile& p) { return p.email == email; });
  // When the removed e-mail was the last used, the first remaining profile takes its place, or the
  // field is cleared when none remain; e.g. removing "a" from [a, b] with last used "a" leaves
  // last used "b".
  if (file->last_used_email == email) {
    if (file->profiles.empty())
      file->last_used_email.reset();
    else
      file->last_used_email = file->profiles.front().email;
  }
  return write_login_profiles_file(*file);
}

Result<std::string> decrypt_login_password(const std::string& email, platform::Deadline deadline) {
  const Result<LoginProfilesFile> file = read_login_profiles_file();
  if (!file) return error(file.error());
  const auto& profiles = file->profiles;
  const auto it = std::find_if(profiles.begin(), profiles.end(),
                               [&](const LoginProfile& p) { return p.email == email; });
  if (it == profiles.end()) return error("profile not found");
  const Result<std::string> sealed = base64_decode(it->encrypted_password);
  if (!sealed) return error(sealed.error());
  Result<std::string> plain = platform::unprotect_for_user(*sealed, deadline);
  if (!plain) return plain;
  // A decrypted value that is not valid UTF-8 is refused rather than handed on as text.
  if (const Status text = check_utf8(*plain); !text) return error(text.error());
  return plain;
}

}  // namespace vellumark
