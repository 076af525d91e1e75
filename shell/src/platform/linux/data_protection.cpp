#include "platform/data_protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/base64.h"
#include "platform/files.h"
#include "platform/known_folders.h"

// Protected bytes: format version (1), key source, 24-byte nonce, then XChaCha20-Poly1305 of the
// plain bytes with the first two bytes as associated data. The key is one random 256-bit key per
// user, kept in the Secret Service's default collection; where that cannot be had without a
// prompt, or not in time, in a file under the user's data folder that only the user can read.
//
// The Secret Service is another process on the session bus, and each of its calls may wait on it
// for the bus's 25 s: its look-ups run on a thread of their own, one at a time, and a caller waits
// for one only until its deadline. A key is made there only while a caller that would seal with
// it still waits, and only when the collection answered that it holds none.

namespace vellumark::platform {
namespace {

constexpr unsigned char kFormatVersion = 1;
enum KeySource : unsigned char { kSecretService = 1, kKeyFile = 2 };
constexpr size_t kHeaderBytes = 2;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

constexpr char kSchemaName[] = "com.vellumark.desktop.DataProtectionKey";
constexpr char kKeyLabel[] = "鹭岚 password protection key";
constexpr char kKeyFileName[] = "/com.vellumark.desktop/data-protection.key";

// Wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

void wipe(std::string& s) { sodium_memzero(s.data(), s.size()); }

enum class Lookup { found, missing, unavailable };

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes() {
    g_hash_table_insert(table, (gpointer) "purpose", (gpointer) "password-protection");
  }
  ~Attributes() { g_hash_table_unref(table); }
};

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

bool key_from_text(std::string_view text, Key& key) {
  Result<std::string> bytes = base64_decode(text);
  if (!bytes) return false;
  const bool fits = bytes->size() == kKeyBytes;
  if (fits) std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  wipe(*bytes);
  return fits;
}

// The default collection of the Secret Service, opened when it is there and unlocked: unlocking
// or creating one would prompt. Every call may block, so only the look-up thread makes them.
class DefaultCollection {
 public:
  DefaultCollection() {
    GError* err = nullptr;
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                            SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
    g_clear_error(&err);
    if (!service_) return;
    collection_.reset(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_NONE, nullptr, &err));
    g_clear_error(&err);
    if (collection_ && secret_collection_get_locked(collection_.get())) collection_.reset();
  }

  // Missing only when the collection answered with no item at all: an item whose secret did not
  // come is no reason to make a second key beside it.
  Lookup find(Key& key) {
    if (!collection_) return Lookup::unavailable;
    GError* err = nullptr;
    Attributes attributes;
    ItemList items{secret_collection_search_sync(
        collection_.get(), key_schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err)};
    if (err) {
      g_clear_error(&err);
      return Lookup::unavailable;
    }
    bool unread = false;
    for (GList* l = items.list; l; l = l->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
      if (!value) {
        unread = true;
        continue;
      }
      gsize length = 0;
      const gchar* text = secret_value_get(value, &length);
      const bool ok = key_from_text(std::string_view(text, length), key);
      secret_value_unref(value);
      if (ok) return Lookup::found;
    }
    return unread ? Lookup::unavailable : Lookup::missing;
  }

  Lookup make(Key& key) {
    if (!collection_) return Lookup::unavailable;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string text = base64_encode(
        std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    SecretValue* value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    wipe(text);
    GError* err = nullptr;
    Attributes attributes;
    GPtr<SecretItem> item(secret_item_create_sync(collection_.get(), key_schema(), attributes.table,
                                                  kKeyLabel, value, SECRET_ITEM_CREATE_NONE,
                                                  nullptr, &err));
    secret_value_unref(value);
    g_clear_error(&err);
    return item ? Lookup::found : Lookup::unavailable;
  }

 private:
  GPtr<SecretService> service_;
  GPtr<SecretCollection> collection_;
};

// The fallback: a key file of the format version and the key, owned by the user and readable by
// nobody else (any other file is refused rather than trusted).
Lookup key_file_key(bool create, Key& key) {
  const Result<std::string> folder = user_data_folder();
  if (!folder) return Lookup::unavailable;
  const std::string path = *folder + kKeyFileName;
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    std::array<unsigned char, 1 + kKeyBytes + 1> buf{};
    const bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & 077) == 0 &&
                       ::read(fd, buf.data(), buf.size()) == static_cast<ssize_t>(1 + kKeyBytes) &&
                       buf[0] == kFormatVersion;
    ::close(fd);
    if (sound) std::copy_n(buf.begin() + 1, kKeyBytes, key.bytes.begin());
    sodium_memzero(buf.data(), buf.size());
    return sound ? Lookup::found : Lookup::unavailable;
  }
  if (errno != ENOENT) return Lookup::unavailable;
  if (!create) return Lookup::missing;

  const std::string directory = path.substr(0, path.rfind('/'));
  if (!create_directories(directory)) return Lookup::unavailable;
  std::string content(1 + kKeyBytes, '\0');
  content[0] = static_cast<char>(kFormatVersion);
  randombytes_buf(content.data() + 1, kKeyBytes);
  // When another copy made the file in the meantime this fails, and its key is the one.
  (void)create_new_file(path, content);
  wipe(content);
  return key_file_key(false, key);
}

// A key in memory of its own: locked so that it is never swapped out, left out of core dumps,
// between inaccessible guard pages, and read-only once written (libsodium's guarded allocation).
class KeptKey {
 public:
  static std::unique_ptr<KeptKey> copy_of(const Key& key) {
    void* memory = sodium_malloc(kKeyBytes);
    if (!memory) return nullptr;
    std::copy(key.bytes.begin(), key.bytes.end(), static_cast<unsigned char*>(memory));
    sodium_mprotect_readonly(memory);
    return std::unique_ptr<KeptKey>(new KeptKey(static_cast<const unsigned char*>(memory)));
  }
  ~KeptKey() { sodium_free(const_cast<unsigned char*>(bytes_)); }
  KeptKey(const KeptKey&) = delete;
  KeptKey& operator=(const KeptKey&) = delete;

  const unsigned char* bytes() const { return bytes_; }

 private:
  explicit KeptKey(const unsigned char* bytes) : bytes_(bytes) {}
  const unsigned char* bytes_;
};

}  // namespace

// What the look-up thread and the callers share.
struct KeyState {
  std::mutex mutex;
  std::condition_variable changed;
  // The Secret Service's key, once had; never replaced.
  std::unique_ptr<KeptKey> kept;
  bool looking = false;
  uint64_t lookups_ended = 0;
  // The latest look-up to end was told by the collection that it holds no key.
  bool answered_none = false;
  // Callers waiting now that would seal with the key, and so want one made when there is none.
  int sealers = 0;
};

namespace {

// One look-up in the Secret Service, on its own thread; it ends when the service answers or the
// bus gives up on it, whoever still waits for it.
void look_up(const std::shared_ptr<KeyState>& state) {
  Key key;
  DefaultCollection collection;
  Lookup result = collection.find(key);
  std::unique_lock lock(state->mutex);
  if (result == Lookup::missing && state->sealers > 0) {
    lock.unlock();
    result = collection.make(key);
    lock.lock();
  }
  if (result == Lookup::found) state->kept = KeptKey::copy_of(key);
  state->answered_none = result == Lookup::missing;
  state->looking = false;
  ++state->lookups_ended;
  state->changed.notify_all();
}

// The Secret Service's key: the kept one, or the one a look-up brings by `deadline` (made there
// when `seal` and there is none); null when it cannot be had by then, and then `none` tells
// whether the service answered in time that it holds no key. A look-up that is already running
// is waited for rather than a second one started.
const KeptKey* secret_service_key(const std::shared_ptr<KeyState>& state, bool seal,
                                  Deadline deadline, bool* none = nullptr) {
  std::unique_lock lock(state->mutex);
  if (state->kept) return state->kept.get();
  const uint64_t seen = state->lookups_ended;
  if (!state->looking) {
    try {
      std::thread([state] { look_up(state); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    state->looking = true;
  }
  if (seal) ++state->sealers;
  state->changed.wait_until(lock, deadline,
                            [&] { return state->kept || state->lookups_ended != seen; });
  if (seal) --state->sealers;
  if (none) *none = !state->kept && state->lookups_ended != seen && state->answered_none;
  return state->kept.get();
}

}  // namespace

UserKeys::UserKeys() : state_(std::make_shared<KeyState>()) {}
UserKeys::~UserKeys() = default;

UserKeys& user_keys() {
  static UserKeys keys;
  return keys;
}

Result<std::string> UserKeys::protect(std::string_view plain, Deadline deadline) {
  if (sodium_init() < 0) return error(kProtectFailed);
  Key file_key;
  const unsigned char* key = nullptr;
  unsigned char source = kSecretService;
  if (const KeptKey* kept = secret_service_key(state_, true, deadline)) {
    key = kept->bytes();
  } else if (key_file_key(true, file_key) == Lookup::found) {
    key = file_key.bytes.data();
    source = kKeyFile;
  } else {
    return error(kProtectFailed);
  }
  std::string out(kHeaderBytes + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kFormatVersion;
  bytes[1] = source;
  randombytes_buf(bytes + kHeaderBytes, kNonceBytes);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + kHeaderBytes + kNonceBytes, &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), bytes, kHeaderBytes, nullptr,
                                             bytes + kHeaderBytes, key);
  return out;
}

Result<std::string> UserKeys::unprotect(std::string_view protected_bytes, Deadline deadline) {
  if (sodium_init() < 0) return error(kUnprotectFailed);
  const auto* bytes = reinterpret_cast<const unsigned char*>(protected_bytes.data());
  if (protected_bytes.size() < kHeaderBytes + kNonceBytes + kTagBytes || bytes[0] != kFormatVersion)
    return error(kUnprotectFailed);
  const size_t sealed = protected_bytes.size() - kHeaderBytes - kNonceBytes;
  Key file_key;
  const unsigned char* key = nullptr;
  if (bytes[1] == kSecretService) {
    bool none = false;
    if (const KeptKey* kept = secret_service_key(state_, false, deadline, &none)) {
      key = kept->bytes();
    } else if (!none) {
      // Only the key store can tell, later; but an empty text is known by its length, and so a
      // password the user chose not to save never reads as one that could not be read now.
      if (sealed == kTagBytes) return std::string();
      return error(kKeyStoreUnavailable);
    }
  } else if (bytes[1] == kKeyFile && key_file_key(false, file_key) == Lookup::found) {
    key = file_key.bytes.data();
  }
  if (!key) return error(kUnprotectFailed);
  std::string plain(sealed - kTagBytes, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                 &length, nullptr,
                                                 bytes + kHeaderBytes + kNonceBytes, sealed, bytes,
                                                 kHeaderBytes, bytes + kHeaderBytes, key) != 0)
    return error(kUnprotectFailed);
  return plain;
}

}  // namespace vellumark::platform
