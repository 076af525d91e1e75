#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/shell.h"

namespace vellumark::platform {

class GtkShell;
struct PendingReply;
class ReplyTicket;

// One undecorated toplevel holding one web view that shows the embedded page.
class WebWindow final : public Window {
 public:
  WebWindow(GtkShell& shell, const WindowSpec& spec);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status start_drag() override;
  Result<bool> is_maximized() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<double> scale_factor() override;
  Status set_size(double logical_width, double logical_height) override;
  Status set_position(double logical_x, double logical_y) override;
  Status set_title(std::string_view title) override;
  Status set_icon(const Image& icon) override;

  // Delivers a named event with a null payload to this page's subscribers.
  void deliver_event(std::string_view event);
  // A call's answer: the reply text the bridge reads, or a record with a long text.
  using Answer = std::variant<std::string, TextReply>;
  // Answers page call `id`, or as dropped without an answer; on the main thread, once.
  void settle_call(uint64_t id, std::optional<Answer> answer);
  WebKitWebView* web_view() const { return view_; }

 private:
  struct Subscription {
    std::string event;
    int64_t handler = 0;
    int64_t id = 0;
  };

  // A place and size in GTK's units: the frame's position, the window's inner size.
  struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  // What hide() keeps of a window: GTK forgets a hidden window's position, and the window
  // manager would place it anew when it is shown.
  struct HiddenPlacement {
    Placement shown;   // where it was on screen
    Placement normal;  // where it goes back to, un-maximised
    bool maximized = false;
  };

  Placement current_placement() const;
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  bool take_piece(const nlohmann::json& message, WebKitScriptMessageReply* reply,
                  JSCContext* context);
  void handle_message(const nlohmann::json& message, const std::shared_ptr<ReplyTicket>& ticket);
  Result<std::string> listen(const nlohmann::json& args);
  Result<std::string> unlisten(const nlohmann::json& args);
  std::string text_reply(TextReply reply);

  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<Subscription> subscriptions_;
  // Page calls not answered yet, by number. WebKit's objects stay here, on the main thread;
  // commands hold only the number.
  std::map<uint64_t, std::unique_ptr<PendingReply>> pending_;
  uint64_t last_call_ = 0;
  // The window manager confirms state changes later; until it does, the requested state holds,
  // so two quick toggles still come back to where they started.
  std::optional<bool> pending_maximized_;
  bool maximized_ = false;
  // The latest placement while neither maximised, fullscreen, tiled nor minimised: where an
  // un-maximised window returns to.
  std::optional<Placement> normal_;
  // Set while hidden by hide(); put back by show().
  std::optional<HiddenPlacement> hidden_;
};

}  // namespace vellumark::platform
