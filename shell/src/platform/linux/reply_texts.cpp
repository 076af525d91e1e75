#include "platform/linux/reply_texts.h"

#include <sys/random.h>

#include <cstdio>

#include "base/utf8.h"

namespace vellumark::platform {
namespace {

// A piece is handed over in well under a millisecond here, and the page takes a few to turn it
// into a string: small enough that a reply queued behind one or two waits little.
constexpr size_t kPieceBytes = 256 << 10;

// 128 random bits in hex: a name no page can guess.
std::optional<std::string> random_name() {
  unsigned char bits[16];
  if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return std::nullopt;
  std::string name;
  for (const unsigned char b : bits) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    name += hex;
  }
  return name;
}

struct Expiry {
  ReplyTexts* texts;
  std::string name;
};

}  // namespace

ReplyTexts::~ReplyTexts() {
  while (!kept_.empty()) drop(kept_.begin());
}

std::optional<ReplyTexts::Ticket> ReplyTexts::keep(WebKitWebView* view, std::string& text) {
  std::optional<std::string> name = random_name();
  if (!name || kept_.contains(*name)) return std::nullopt;
  std::vector<size_t> starts = utf8_piece_starts(text, kPieceBytes);
  const size_t pieces = starts.size();
  const guint expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kept_seconds_, on_expiry, new Expiry{this, *name},
      [](gpointer data) { delete static_cast<Expiry*>(data); });
  kept_.emplace(*name, Kept{view, std::move(text), std::move(starts),
                            std::vector<bool>(pieces, false), pieces, expiry});
  return Ticket{*name, pieces};
}

JSCValue* ReplyTexts::take(WebKitWebView* view, JSCContext* context, const std::string& name,
                           size_t piece) {
  const auto kept = kept_.find(name);
  if (kept == kept_.end() || kept->second.view != view || piece >= kept->second.taken.size() ||
      kept->second.taken[piece])
    return jsc_value_new_null(context);
  Kept& k = kept->second;
  const size_t start = k.starts[piece];
  const size_t end = piece + 1 < k.starts.size() ? k.starts[piece + 1] : k.text.size();
  GBytes* bytes = g_bytes_new_static(k.text.data() + start, end - start);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  k.taken[piece] = true;
  if (--k.left == 0) drop(kept);
  return value;
}

gboolean ReplyTexts::on_expiry(gpointer data) {
  auto* expiry = static_cast<Expiry*>(data);
  const auto kept = expiry->texts->kept_.find(expiry->name);
  if (kept != expiry->texts->kept_.end()) {
    kept->second.expiry = 0;  // this source ends as it returns
    expiry->texts->drop(kept);
  }
  return G_SOURCE_REMOVE;
}

void ReplyTexts::drop(std::map<std::string, Kept>::iterator kept) {
  if (kept->second.expiry != 0) g_source_remove(kept->second.expiry);
  kept_.erase(kept);
}

void ReplyTexts::forget(WebKitWebView* view) {
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    if (kept->second.view == view) {
      drop(kept++);
    } else {
      ++kept;
    }
  }
}

}  // namespace vellumark::platform
