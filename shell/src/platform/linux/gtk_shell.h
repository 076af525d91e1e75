/*
 * Gives the desktop shell on Linux through GTK and WebKitGTK: one WebKit context serves the app's
 * pages from compressed page files under its own scheme, and the shell owns the windows, tray
 * icons and reply texts the windows share. The configured callbacks receive run, window, command
 * and second-launch events through it. Construct it on the thread that will call run(), since that
 * thread's id is recorded here, and call run() only once, because it ends the process.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/linux/reply_texts.h"
#include "platform/linux/web_window.h"

namespace vellumark::platform {

class GtkShell final : public DesktopShell {
 public:
  static constexpr char kScheme[] = "vellumark";
  static constexpr char kPageOrigin[] = "vellumark://localhost";
  static bool is_own_page(std::string_view uri);

  GtkShell(ShellConfig config, AppContext context);
  ~GtkShell() override;

  Window* window(std::string_view label) override;
  size_t window_count() override { return windows_.size(); }
  Result<Window*> create_window(const WindowSpec& spec) override;
  void emit(std::string_view event) override;
  void exit(int code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  Status add_tray_icon(TrayIconSpec spec) override;
  // Queues at high priority the creation of the main window and the setup callback, either failing
  // ends the process; after the loop it leaves through _exit with exit_code_, so no destructor
  // runs.
  [[noreturn]] void run() override;

  // For the windows.
  const AppContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }
  ReplyTexts& reply_texts() { return reply_texts_; }
  // Pre-increment: the first id handed out is 1.
  int64_t next_subscription_id() { return ++last_subscription_id_; }
  // False when no on_command callback is configured.
  bool command(CommandCall& call) { return config_.on_command && config_.on_command(call); }
  void window_event(Window& window, WindowEvent event);
  void handle_second_launch(std::vector<std::string> arguments, std::string working_directory);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_page_file(WebKitURISchemeRequest* request);
  static gboolean on_loop_ready(gpointer self);
  void run_event(RunEvent event);

  ShellConfig config_;
  AppContext context_;
  // The shell is built on the thread that runs its loop.
  const std::thread::id main_thread_ = std::this_thread::get_id();
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  // Before the windows, so that it outlives them.
  ReplyTexts reply_texts_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  // The destructor clears tray icons, then windows, then releases the WebKit context.
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  int64_t last_subscription_id_ = 0;
  int exit_code_ = 0;
  // Set by exit(); when set before run(), the loop is never entered.
  bool exit_requested_ = false;
};

}  // namespace vellumark::platform
