/*
 * Hosts one program page in a GTK toplevel holding a WebKit view and carries calls between page
 * and shell. The bridge script injected at document start posts JSON messages to the vellumark
 * handler; on_message either serves a piece of a long reply at once or files a PendingReply under
 * a rising call id and hands handle_message a shared ReplyTicket. A ticket may answer from any
 * thread: its answer is posted to the main thread, where settle_call answers the page once and
 * releases the WebKit objects. Meanwhile hidden_, normal_ and pending_maximized_ keep the
 * placement a hidden or still-changing window reports and returns to, and listen subscriptions are
 * delivered by deliver_event until the next document commits.
 */
#include "platform/linux/web_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <variant>

#include "base/permissions.h"
#include "platform/linux/bridge_reply.h"
#include "platform/linux/bridge_script.h"
#include "platform/linux/callback_guard.h"
#include "platform/linux/gtk_shell.h"

namespace vellumark::platform {

// Must match the signal detail script-message-with-reply-received::vellumark in the constructor,
// or messages never reach on_message.
constexpr char kMessageHandler[] = "vellumark";

// One page call waiting for its answer: WebKit's reply and the page's script context, both
// referenced, answered and released on the main thread alone.
struct PendingReply {
  // Both references are taken in the constructor and dropped in the destructor; owner is the
  // constructing thread, which the automation check compares against.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::thread::id owner = std::this_thread::get_id();

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
#ifdef VELLUMARK_AUTOMATION
    // Test builds stop at once where a WebKit object would be released off the main thread.
    if (std::this_thread::get_id() != owner) {
      std::fprintf(stderr, "vellumark: a page call's reply released off the main thread\n");
      std::abort();
    }
#endif
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Resolves the page's waiting call with the text as a JavaScript string; the local JSCValue
  // reference is dropped after handing it to WebKit.
  void answer(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// What a command holds of its call: the call's number, free to be copied, kept and dropped on
// any thread. The first answer counts; dropping the last copy unanswered answers it as dropped.
class ReplyTicket {
 public:
  ReplyTicket(GtkShell& shell, WebWindow& window, uint64_t id)
      : shell_(shell), window_(window), id_(id) {}
  // Always settles with no answer; if the call was answered already, settle_call finds no pending
  // entry and does nothing, so only a never-answered call reports dropped.
  ~ReplyTicket() { settle({}); }
  ReplyTicket(const ReplyTicket&) = delete;
  ReplyTicket& operator=(const ReplyTicket&) = delete;

  void answer(const Result<std::string>& result) { settle(bridge_reply(result)); }
  void answer_with_text(TextReply reply) { settle(std::move(reply)); }

 private:
  // On the main thread the call settles at once; elsewhere the answer is moved into a task posted
  // to the main thread, so the PendingReply is erased and its WebKit references released there.
  void settle(std::optional<WebWindow::Answer> answer) {
    guard_callback("answering a page call", [&] {
      if (shell_.on_main_thread()) return window_.settle_call(id_, std::move(answer));
      shell_.post([window = &window_, id = id_, answer = std::move(answer)]() mutable {
        window->settle_call(id, std::move(answer));
      });
    });
  }

  GtkShell& shell_;
  WebWindow& window_;
  uint64_t id_;
};

// The content manager gets the bridge script and the reply-capable handler before the view is
// created, because the view takes its content manager only at construction. The script runs in the
// top frame at document start, before the page's own scripts.
WebWindow::WebWindow(GtkShell& shell, const WindowSpec& spec) : shell_(shell), label_(spec.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), spec.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), spec.resizable);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec.width),
                              static_cast<int>(spec.height));
  // Only the minimum size is hinted; the other zeroed fields are ignored because only
  // GDK_HINT_MIN_SIZE is passed.
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(spec.min_width);
  hints.min_height = static_cast<int>(spec.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      content_,
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(content_, "script-message-with-reply-received::vellumark",
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler,
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                                       "user-content-manager", content_,
                                       "is-controlled-by-automation", shell.automation(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);

  // The page loads under the program's origin, page index.html becoming kPageOrigin followed by
  // /index.html, and it must pass is_own_page or on_decide_policy blocks it.
  webkit_web_view_load_uri(view_, (std::string(GtkShell::kPageOrigin) + "/" + spec.page).c_str());
  if (spec.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
  // Pending calls are dropped here unanswered, releasing their WebKit references while the view
  // still exists, and long texts kept for this view are forgotten.
  pending_.clear();
  shell_.reply_texts().forget(view_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(content_);
}

Status WebWindow::show() {
  // The saved placement is applied once; std::exchange clears it even when the window is already
  // visible, in which case nothing moves.
  if (const std::optional<HiddenPlacement> hidden = std::exchange(hidden_, std::nullopt);
      hidden && !gtk_widget_get_visible(window_)) {
    // Placed before it is mapped, so the window manager takes this place for it; mapped
    // un-maximised and maximised on top, so un-maximising later returns there too.
    gtk_window_move(GTK_WINDOW(window_), hidden->normal.x, hidden->normal.y);
    gtk_window_resize(GTK_WINDOW(window_), hidden->normal.width, hidden->normal.height);
    if (hidden->maximized) (void)maximize();
  }
  gtk_widget_show(window_);
  return {};
}

Status WebWindow::hide() {
  // Placement is saved only on the first hide of a mapped window. A maximised window saves
  // normal_, when one was seen, as where to un-maximise to: hidden while maximised after last
  // sitting at 100,100 in 800x600, it comes back there and is then maximised.
  if (!hidden_ && gtk_widget_get_mapped(window_)) {
    const Placement shown = current_placement();
    const bool maximized = pending_maximized_.value_or(maximized_);
    hidden_ = HiddenPlacement{shown, maximized && normal_ ? *normal_ : shown, maximized};
  }
  gtk_widget_hide(window_);
  return {};
}

Status WebWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::maximize() {
  // While hidden, the request is also recorded in hidden_ so show re-applies it;
  // pending_maximized_ makes queries answer the requested state until on_window_state confirms it.
  if (hidden_) hidden_->maximized = true;
  pending_maximized_ = true;
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::unmaximize() {
  if (hidden_) hidden_->maximized = false;
  pending_maximized_ = false;
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

Status WebWindow::set_focus() {
  if (hidden_) (void)show();  // presenting would show it wherever the window manager likes
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

// Starts a window-manager move from the pointer's current position as if the primary button were
// held; it fails when the window is unrealised or hidden, or the seat has no pointer.
Status WebWindow::start_drag() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !gtk_widget_get_visible(window_)) return error("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return error("no pointer device to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return {};
}

// A hidden window answers with the placement it had on screen, which it comes back to.
Result<bool> WebWindow::is_maximized() {
  if (hidden_) return hidden_->maximized;
  // A request not yet confirmed by on_window_state wins over the last state seen.
  return pending_maximized_.value_or(maximized_);
}

Result<PhysicalPosition> WebWindow::outer_position() {
  const Placement p = hidden_ ? hidden_->shown : current_placement();
  const int scale = gtk_widget_get_scale_factor(window_);
  // GTK reports logical pixels; multiplying by the integer scale gives physical ones, x 100 at
  // scale 2 becoming 200.
  return PhysicalPosition{p.x * scale, p.y * scale};
}

Result<PhysicalSize> WebWindow::inner_size() {
  const Placement p = hidden_ ? hidden_->shown : current_placement();
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{static_cast<uint32_t>(p.width * scale),
                      static_cast<uint32_t>(p.height * scale)};
}

WebWindow::Placement WebWindow::current_placement() const {
  Placement p;
  gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
  gtk_window_get_size(GTK_WINDOW(window_), &p.width, &p.height);
  return p;
}

Result<double> WebWindow::scale_factor() {
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

Status WebWindow::set_size(double logical_width, double logical_height) {
  // The negated comparison rejects NaN as well as sizes under 1. Each side is clamped to 32767
  // divided by the scale, 16383.5 at scale 2, so 20000 becomes 16383 after truncation; a hidden
  // window's saved placement takes the new size for show to apply.
  if (!(logical_width >= 1 && logical_height >= 1)) return error("invalid window size");
  // X takes sizes up to 32767 pixels; the window manager fits a window that large to the screen.
  const double largest = 32767.0 / gtk_widget_get_scale_factor(window_);
  const int width = static_cast<int>(std::min(logical_width, largest));
  const int height = static_cast<int>(std::min(logical_height, largest));
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  if (hidden_) {
    hidden_->shown.width = hidden_->normal.width = width;
    hidden_->shown.height = hidden_->normal.height = height;
  }
  return {};
}

Status WebWindow::set_position(double logical_x, double logical_y) {
  // Coordinates are truncated toward zero, -0.7 becoming 0; a hidden window's saved placement
  // moves too.
  const int x = static_cast<int>(logical_x), y = static_cast<int>(logical_y);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (hidden_) {
    hidden_->shown.x = hidden_->normal.x = x;
    hidden_->shown.y = hidden_->normal.y = y;
  }
  return {};
}

Status WebWindow::set_title(std::string_view title) {
  gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
  return {};
}

Status WebWindow::set_icon(const Image& icon) {
  // The same check as create_tray_icon: no zero side and exactly width * height * 4 bytes, so 32
  // by 32 needs 4096.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t{icon.width} * icon.height * 4)
    return error("invalid icon image");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

void WebWindow::deliver_event(std::string_view event) {
  // For each subscription to this event, calls the bridge's runCallback with handler, subscription
  // id and event name passed as named JavaScript parameters and a null payload; the calls are not
  // awaited and their results are dropped.
  for (const Subscription& s : subscriptions_) {
    if (s.event != event) continue;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "handler", "x", static_cast<gint64>(s.handler));
    g_variant_dict_insert(&args, "eventId", "x", static_cast<gint64>(s.id));
    g_variant_dict_insert(&args, "event", "s", s.event.c_str());
    static constexpr char kBody[] =
        "window.__VELLUMARK__.runCallback(handler, {event: event, id: eventId, payload: null});";
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  guard_callback("a close request",
                 [w] { w->shell_.window_event(*w, WindowEvent::close_requested); });
  // Returning TRUE stops GTK's default handler from destroying the window, leaving the close
  // request to the shell.
  return TRUE;  // the program never lets the system destroy a window
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // normal_ is recorded only while the window is not withdrawn, iconified, maximised, fullscreen
  // or tiled, so it holds the placement to return to on un-maximise.
  constexpr int kPlacedByOthers = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED |
                                  GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                  GDK_WINDOW_STATE_TILED;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window_);
  // A maximise we asked for counts from the request on: its new size may come before its state.
  if (gdk_window && !(gdk_window_get_state(gdk_window) & kPlacedByOthers) &&
      !w->pending_maximized_.value_or(false))
    w->normal_ = w->current_placement();
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // maximized_ changes only when the maximised bit does; a pending request is cleared once the
  // state agrees with it, and a disagreeing event leaves it pending.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (w->pending_maximized_ == w->maximized_) w->pending_maximized_.reset();
  }
  return FALSE;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  guard_callback("a page call", [&] {
    char* text = jsc_value_to_string(message);
    // Parsing without exceptions turns bad JSON into a discarded value, which handle_message
    // answers as malformed.
    const nlohmann::json parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (w->take_piece(parsed, reply, jsc_value_get_context(message))) return;
    // Piece requests above return without a call id; every other message gets the next id,
    // starting at 1, and its PendingReply before any command runs.
    const uint64_t id = ++w->last_call_;
    w->pending_.emplace(id, std::make_unique<PendingReply>(reply, jsc_value_get_context(message)));
    // If handle_message keeps no copy, this is the last one and is released when the lambda ends.
    auto ticket = std::make_shared<ReplyTicket>(w->shell_, *w, id);
    // A command that threw still answers, with what went wrong.
    try {
      w->handle_message(parsed, ticket);
    } catch (const std::exception& e) {
      ticket->answer(error(std::string("the command failed: ") + e.what()));
    } catch (...) {
      ticket->answer(error("the command failed"));
    }
  });
  return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  // The bridge carries no origin of its own: only the program's own pages may ever load here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !GtkShell::is_own_page(uri) ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void WebWindow::settle_call(uint64_t id, std::optional<Answer> answer) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;  // answered before
  // The entry is moved out before erasing it, so the answer is sent once the map no longer holds
  // the id.
  const std::unique_ptr<PendingReply> pending = std::move(found->second);
  pending_.erase(found);
  // No answer means the ticket died unanswered; a string is a finished bridge reply; a TextReply
  // is encoded by text_reply, possibly in pieces.
  if (!answer) {
    pending->answer(bridge_reply(error("the command was dropped without an answer")));
  } else if (const std::string* text = std::get_if<std::string>(&*answer)) {
    pending->answer(*text);
  } else {
    pending->answer(text_reply(std::get<TextReply>(std::move(*answer))));
  }
}

// A short text rides in the reply; a long one waits for the page to take it piece by piece.
std::string WebWindow::text_reply(TextReply reply) {
  // kLongText is 65536 bytes; a text of 65537 bytes or more is offered to reply_texts, and if keep
  // declines it still goes inline in one reply.
  static constexpr size_t kLongText = 64 << 10;
  if (reply.text.size() > kLongText) {
    if (std::optional<ReplyTexts::Ticket> kept = shell_.reply_texts().keep(view_, reply.text))
      return bridge_reply_with_pieces(reply, kept->name, kept->pieces);
  }
  return bridge_reply_with_text(reply);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has no listeners yet, and will not take what the last one was given.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WebWindow*>(self);
  w->subscriptions_.clear();
  w->shell_.reply_texts().forget(w->view_);
}

// The bridge taking a piece of a long text: answered at once, with the piece or null.
bool WebWindow::take_piece(const nlohmann::json& message, WebKitScriptMessageReply* reply,
                           JSCContext* context) {
  // Any message with a take key is consumed here, even a malformed one: a string name with an
  // unsigned integer piece goes to reply_texts, and anything else, such as a negative or
  // fractional piece, yields null.
  if (!message.is_object() || !message.contains("take")) return false;
  const auto name = message.find("take");
  const auto piece = message.find("piece");
  JSCValue* value = name->is_string() && piece != message.end() && piece->is_number_unsigned()
                        ? shell_.reply_texts().take(view_, context, name->get<std::string>(),
                                                    piece->get<size_t>())
                        : jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return true;
}

void WebWindow::handle_message(const nlohmann::json& message,
                               const std::shared_ptr<ReplyTicket>& ticket) {
  // Both helpers copy the shared ticket, so whatever a command keeps of them keeps the call open.
  const auto answer = [ticket](const Result<std::string>& result) { ticket->answer(result); };
  const auto answer_with_text = [ticket](TextReply reply) {
    ticket->answer_with_text(std::move(reply));
  };
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer(error("malformed command message"));
    return;
  }
  const std::string name = message["cmd"].get<std::string>();
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // A missing args key stands for an empty object, so commands can always look names up in it.
  const nlohmann::json& args = message.contains("args") ? message["args"] : kEmpty;

  switch (route_command(name, shell_.context().permissions)) {
    case CommandRoute::refused:
      answer(error(not_allowed_text(name)));
      return;
    case CommandRoute::shell:
      // Any name the shell route covers other than plugin:event|listen runs unlisten.
      answer(name == "plugin:event|listen" ? listen(args) : unlisten(args));
      return;
    case CommandRoute::program:
      break;
  }
#ifdef VELLUMARK_AUTOMATION
  // Test builds only: a call taken and never answered, as a faulty command would leave it.
  if (name == "automation_drop_answer") return;
#endif
  CommandCall call{name, &args, *this, shell_, answer, answer_with_text};
  // A false return from the shell's command handling is answered as a command not found.
  if (!shell_.command(call)) answer(error(not_found_text(name)));
}

Result<std::string> WebWindow::listen(const nlohmann::json& args) {
  // Both fields are checked before anything is stored. The id comes from a shell-wide counter and
  // is returned as text; listening twice with the same event and handler gives two subscriptions,
  // each delivered.
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
    return error("invalid args `event` for command `listen`: expected a string");
  if (!args.contains("handler") || !args["handler"].is_number_integer())
    return error("invalid args `handler` for command `listen`: expected a callback id");
  const int64_t id = shell_.next_subscription_id();
  subscriptions_.push_back({args["event"].get<std::string>(), args["handler"].get<int64_t>(), id});
  return std::to_string(id);
}

Result<std::string> WebWindow::unlisten(const nlohmann::json& args) {
  // Removes every subscription with that id and answers the JSON text null, even when none
  // matched.
  if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_integer())
    return error("invalid args `eventId` for command `unlisten`: expected a subscription id");
  const int64_t id = args["eventId"].get<int64_t>();
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.id == id; });
  return std::string("null");
}

}  // namespace vellumark::platform
