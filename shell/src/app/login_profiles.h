#pragma once

// The remembered accounts: one file read afresh by every command and written whole by the two
// that change it; passwords only ever stored protected for the OS user, in Base64.

#include <string>

#include "app/records.h"
#include "base/result.h"
#include "platform/data_protection.h"

namespace vellumark {

Result<LoginProfilesFile> read_login_profiles_file();
Status write_login_profiles_file(const LoginProfilesFile& file);

// Protects the password and stores it under the first profile with that e-mail (or a new one at
// the end); the e-mail becomes the last used. A file that cannot be read blocks the save. The key
// store is waited for until `deadline` at most.
Status save_login_profile(const std::string& email, const std::string& password, bool auto_login,
                          platform::Deadline deadline = platform::key_store_deadline());

// Removes every profile with that e-mail and writes the file, also when none matched.
Status delete_login_profile(const std::string& email);

// The first matching profile's password as plain text.
Result<std::string> decrypt_login_password(
    const std::string& email, platform::Deadline deadline = platform::key_store_deadline());

}  // namespace vellumark
