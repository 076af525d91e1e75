#include "platform/linux/reply_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace vellumark::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kPiece = 256 << 10;

class KeptReplyTexts : public ::testing::Test {
 protected:
  ~KeptReplyTexts() override { g_object_unref(context_); }

  // The length of the piece as the page gets it, or -1 for nothing.
  long take(ReplyTexts& texts, const std::string& name, size_t piece) {
    JSCValue* value = texts.take(view_, context_, name, piece);
    long length = -1;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      length = static_cast<long>(std::strlen(text));
      g_free(text);
    }
    g_object_unref(value);
    return length;
  }

  std::string keep(ReplyTexts& texts, size_t pieces) {
    std::string text(pieces * kPiece, 'a');
    const std::optional<ReplyTexts::Ticket> ticket = texts.keep(view_, text);
    EXPECT_TRUE(ticket && ticket->pieces == pieces);
    return ticket ? ticket->name : std::string();
  }

  // The main loop, as the program runs it, for `time`.
  static void run_for(Clock::duration time) {
    for (const auto end = Clock::now() + time; Clock::now() < end;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

 private:
  JSCContext* context_ = jsc_context_new();
  // The store only tells views apart; it never touches one.
  int page_ = 0;
  WebKitWebView* view_ = reinterpret_cast<WebKitWebView*>(&page_);
};

TEST_F(KeptReplyTexts, ATextNotTakenWholeGoesWhenItsTimeIsUp) {
  ReplyTexts short_lived(1);
  ReplyTexts shipped;
  const std::string going = keep(short_lived, 3);
  const std::string staying = keep(shipped, 2);
  EXPECT_EQ(take(short_lived, going, 0), static_cast<long>(kPiece)) << "there until its time";

  // GLib runs a timer of whole seconds up to a second late.
  run_for(2500ms);
  EXPECT_EQ(take(short_lived, going, 1), -1);
  EXPECT_EQ(take(short_lived, going, 2), -1);
  EXPECT_EQ(take(shipped, staying, 0), static_cast<long>(kPiece)) << "kept for two minutes";
  EXPECT_EQ(take(shipped, staying, 1), static_cast<long>(kPiece));
}

}  // namespace
}  // namespace vellumark::platform
