#include "platform/data_protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "base/base64.h"
#include "platform/files.h"
#include "platform/known_folders.h"

// Protected bytes: format version (1), key source, 24-byte nonce, then XChaCha20-Poly1305 of the
// plain bytes with the first two bytes as associated data. The key is one random 256-bit key per
// user, kept in the Secret Service's default collection; where that cannot be had without a
// prompt, in a file under the user's data folder that only the user can read.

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

// The key from the default collection, made there when `create` and there is none. A collection
// that is missing or locked counts as unavailable: unlocking or creating one would prompt.
Lookup secret_service_key(bool create, Key& key) {
  GError* err = nullptr;
  GPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                       SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
  g_clear_error(&err);
  if (!service) return Lookup::unavailable;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
  g_clear_error(&err);
  if (!collection || secret_collection_get_locked(collection.get())) return Lookup::unavailable;

  Attributes attributes;
  ItemList items{secret_collection_search_sync(
      collection.get(), key_schema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err)};
  if (err) {
    g_clear_error(&err);
    return Lookup::unavailable;
  }
  for (GList* l = items.list; l; l = l->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
    if (!value) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    const bool ok = key_from_text(std::string_view(text, length), key);
    secret_value_unref(value);
    if (ok) return Lookup::found;
  }
  if (!create) return Lookup::missing;

  randombytes_buf(key.bytes.data(), key.bytes.size());
  std::string text = base64_encode(
      std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
  SecretValue* value =
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  wipe(text);
  GPtr<SecretItem> item(secret_item_create_sync(collection.get(), key_schema(), attributes.table,
                                                kKeyLabel, value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                &err));
  secret_value_unref(value);
  g_clear_error(&err);
  return item ? Lookup::found : Lookup::unavailable;
}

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

Lookup key_for(unsigned char source, bool create, Key& key) {
  switch (source) {
    case kSecretService:
      return secret_service_key(create, key);
    case kKeyFile:
      return key_file_key(create, key);
    default:
      return Lookup::unavailable;
  }
}

}  // namespace

Result<std::string> protect_for_user(std::string_view plain) {
  if (sodium_init() < 0) return error(kProtectFailed);
  Key key;
  unsigned char source = kSecretService;
  if (key_for(source, true, key) != Lookup::found) {
    source = kKeyFile;
    if (key_for(source, true, key) != Lookup::found) return error(kProtectFailed);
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
                                             bytes + kHeaderBytes, key.bytes.data());
  return out;
}

Result<std::string> unprotect_for_user(std::string_view protected_bytes) {
  if (sodium_init() < 0) return error(kUnprotectFailed);
  const auto* bytes = reinterpret_cast<const unsigned char*>(protected_bytes.data());
  if (protected_bytes.size() < kHeaderBytes + kNonceBytes + kTagBytes || bytes[0] != kFormatVersion)
    return error(kUnprotectFailed);
  Key key;
  if (key_for(bytes[1], false, key) != Lookup::found) return error(kUnprotectFailed);
  const size_t sealed = protected_bytes.size() - kHeaderBytes - kNonceBytes;
  std::string plain(sealed - kTagBytes, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
          bytes + kHeaderBytes + kNonceBytes, sealed, bytes, kHeaderBytes, bytes + kHeaderBytes,
          key.bytes.data()) != 0)
    return error(kUnprotectFailed);
  return plain;
}

}  // namespace vellumark::platform
