#pragma once

// Protection of small secrets for the current OS user: bytes in, opaque bytes out, and only the
// same user on the same machine can turn them back. No prompt is ever shown; failures carry only
// one of the texts below and never say anything of the secret.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellumark::platform {

inline constexpr char kProtectFailed[] = "CryptProtectData failed";
inline constexpr char kUnprotectFailed[] = "CryptUnprotectData failed";
// The key lives in the system's key store, which did not hand it over in time (late, locked
// without a prompt, not reachable): the bytes may well open once it does.
inline constexpr char kKeyStoreUnavailable[] = "key store unavailable";

using Deadline = std::chrono::steady_clock::time_point;

// How long a call waits at most for the system's key store, which lives in another process and
// may be slow or hung.
inline constexpr std::chrono::seconds kKeyStoreWait{5};

inline Deadline key_store_deadline() { return std::chrono::steady_clock::now() + kKeyStoreWait; }

struct KeyState;

// The user's keys as one run of the program holds them. A call waits for the key store until its
// deadline at the latest and then goes on as it would without one; the look-up itself goes on, and
// a key it brings later serves the calls after it. A key once had is kept until the object goes,
// in memory that is neither swapped nor dumped, so one look-up serves every later call.
class UserKeys {
 public:
  UserKeys();
  ~UserKeys();
  UserKeys(const UserKeys&) = delete;
  UserKeys& operator=(const UserKeys&) = delete;

  Result<std::string> protect(std::string_view plain, Deadline deadline);
  // Fails with kUnprotectFailed for damaged bytes and for bytes protected by another user or
  // under a key that is gone; with kKeyStoreUnavailable for bytes whose key is in the key store
  // but cannot be had from it by the deadline. Bytes that hold the empty text need no key to say
  // so, and open as that.
  Result<std::string> unprotect(std::string_view protected_bytes, Deadline deadline);

 private:
  std::shared_ptr<KeyState> state_;
};

// The program's own keys, for the whole run.
UserKeys& user_keys();

inline Result<std::string> protect_for_user(std::string_view plain,
                                            Deadline deadline = key_store_deadline()) {
  return user_keys().protect(plain, deadline);
}

inline Result<std::string> unprotect_for_user(std::string_view protected_bytes,
                                              Deadline deadline = key_store_deadline()) {
  return user_keys().unprotect(protected_bytes, deadline);
}

}  // namespace vellumark::platform
