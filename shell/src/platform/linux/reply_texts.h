#pragma once

// Long reply texts waiting for the page that called to take them, piece by piece. Each piece is
// one small reply of its own, asked for when the page is ready for it, so a long text never
// holds the main loop, never fills the page's channel ahead of other replies, and is never
// converted or copied whole on the main thread.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumark::platform {

class ReplyTexts {
 public:
  // How the page is to take a kept text.
  struct Ticket {
    std::string name;
    size_t pieces;
  };

  // The page asks for every piece as soon as the reply arrives; one it has not taken by then it
  // never will, as the body of an answer has no longer either.
  static constexpr guint kKeptSeconds = 120;

  // Texts not taken whole go after `kept_seconds`.
  explicit ReplyTexts(guint kept_seconds = kKeptSeconds) : kept_seconds_(kept_seconds) {}
  ~ReplyTexts();
  ReplyTexts(const ReplyTexts&) = delete;
  ReplyTexts& operator=(const ReplyTexts&) = delete;

  // Keeps `text` (valid UTF-8, not empty) for the page in `view`; nothing, and `text` left as
  // it was, when no unguessable name can be had.
  std::optional<Ticket> keep(WebKitWebView* view, std::string& text);
  // Piece `piece` of text `name` as a string of `context`, to the page it was kept for, once;
  // null otherwise. The text is let go once every piece has been taken.
  JSCValue* take(WebKitWebView* view, JSCContext* context, const std::string& name, size_t piece);
  // A page that goes away will never take what it was given.
  void forget(WebKitWebView* view);

 private:
  struct Kept {
    WebKitWebView* view;
    std::string text;
    // Where each piece starts, always at the start of a character.
    std::vector<size_t> starts;
    std::vector<bool> taken;
    size_t left;
    guint expiry;
  };
  static gboolean on_expiry(gpointer self);
  void drop(std::map<std::string, Kept>::iterator kept);

  guint kept_seconds_;
  std::map<std::string, Kept> kept_;
};

}  // namespace vellumark::platform
