#include "platform/linux/gtk_shell.h"

#include <brotli/decode.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/page_files.h"
#include "platform/linux/callback_guard.h"
#include "platform/single_instance.h"

namespace vellumark::platform {
namespace {

void fatal(const std::string& message, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", message.c_str(), cause.c_str());
  std::fflush(nullptr);
  _exit(101);
}

// A fresh copy for every request; an entry that does not decompress counts as absent.
bool decompress(std::span<const uint8_t> compressed, std::string& out) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return false;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buffer[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS;
}

bool has_render_node() {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return false;
  bool found = false;
  while (dirent* entry = readdir(dri))
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) found = true;
  closedir(dri);
  return found;
}

// Without a GPU, WebKit's DMA-BUF renderer draws through a software GL driver that costs about
// 90 MB and a few hundred milliseconds of start-up; a user's own setting always wins.
void prefer_shared_memory_rendering_without_gpu() {
  if (!has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

#ifdef VELLUMARK_AUTOMATION
// Test builds only: lets WebKitGTK's WebDriver drive the existing main window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer shell) {
  auto* self = static_cast<GtkShell*>(shell);
  auto* main = dynamic_cast<WebWindow*>(self->window("main"));
  return main ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vellumark-desktop");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

}  // namespace

bool GtkShell::is_own_page(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

GtkShell::GtkShell(ShellConfig config, AppContext context)
    : config_(std::move(config)), context_(std::move(context)) {
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef VELLUMARK_AUTOMATION
  automation_ = true;
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
}

GtkShell::~GtkShell() {
  tray_icons_.clear();
  windows_.clear();
  g_object_unref(web_context_);
}

Window* GtkShell::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

Result<Window*> GtkShell::create_window(const WindowSpec& spec) {
  if (window(spec.label)) return error("a window with label `" + spec.label + "` already exists");
  windows_.push_back(std::make_unique<WebWindow>(*this, spec));
  return static_cast<Window*>(windows_.back().get());
}

void GtkShell::emit(std::string_view event) {
  for (auto& w : windows_) w->deliver_event(event);
}

void GtkShell::run_event(RunEvent event) {
  if (config_.on_run_event) config_.on_run_event(*this, event);
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  run_event(RunEvent::exit_requested);
  // Queued: the caller finishes its own work before the loop ends.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void GtkShell::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guard_callback("a task on the main loop",
                       [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Status GtkShell::add_tray_icon(TrayIconSpec spec) {
  auto icon = create_tray_icon(std::move(spec));
  if (!icon) return error(icon.error());
  tray_icons_.push_back(std::move(*icon));
  return {};
}

void GtkShell::window_event(Window& w, WindowEvent event) {
  if (config_.on_window_event) config_.on_window_event(*this, w, event);
}

void GtkShell::handle_second_launch(std::vector<std::string> arguments,
                                    std::string working_directory) {
  if (config_.on_second_launch)
    config_.on_second_launch(*this, std::move(arguments), std::move(working_directory));
}

gboolean GtkShell::on_loop_ready(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->run_event(RunEvent::ready);
  if (auto created = self->create_window(self->context_.main_window); !created)
    fatal("failed to create window `main`", created.error());
  if (self->config_.setup) {
    if (Status status = self->config_.setup(*self); !status)
      fatal("failed to set up Vellumark", status.error());
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::run() {
  // Ahead of anything else the loop may deliver (a hand-over, a WebDriver asking for the main
  // window's view): those need the main window to exist.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
  if (!exit_requested_) gtk_main();
  run_event(RunEvent::loop_ended);
  // Nothing is done when the loop ends; the web processes follow their parent.
  std::fflush(nullptr);
  _exit(exit_code_);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (guard_callback("serving a page file", [&] { self->serve_page_file(request); })) return;
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be served");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH), nullptr);
  const std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  const std::string key = page_file_key(path);
  const PageFile* file = find_page_file(context_.page_files, key);
  std::string body;
  if (!file || !decompress(file->compressed, body)) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", key.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string type(page_content_type(key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's own fetches see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {

// What a start without a display can still be: the set-up step may end the program (an
// installer's quit) before anything would be shown, and that needs no display.
class DisplaylessApp final : public App {
 public:
  Window* window(std::string_view) override { return nullptr; }
  size_t window_count() override { return 0; }
  Result<Window*> create_window(const WindowSpec&) override { return error(kNoDisplay); }
  void emit(std::string_view) override {}
  void exit(int code) override { exit_code = code; }
  void post(std::function<void()>) override {}

  static constexpr char kNoDisplay[] = "cannot open a display";
  std::optional<int> exit_code;
};

Error set_up_without_display(ShellConfig& config) {
  DisplaylessApp app;
  const Status set_up = config.setup ? config.setup(app) : Status{};
  if (app.exit_code && set_up) {
    std::fflush(nullptr);
    _exit(*app.exit_code);
  }
  return error(DisplaylessApp::kNoDisplay);
}

}  // namespace

Result<std::unique_ptr<DesktopShell>> build_shell(ShellConfig config, AppContext context,
                                                  const std::vector<std::string>& arguments) {
  // The running copy is looked for before anything needs a display: an installer's
  // "--quit-for-install" from a shell without one must still reach it. Hand-overs are served
  // only once the loop runs, by then through the shell built below.
  auto shell_slot = std::make_shared<GtkShell*>(nullptr);
  auto role = start_single_instance(
      context.identity.identifier, arguments,
      [shell_slot](std::vector<std::string> args, std::string cwd) {
        if (*shell_slot) (*shell_slot)->handle_second_launch(std::move(args), std::move(cwd));
      });
  if (!role) return error(role.error());
  if (*role == InstanceRole::handed_over) {
    std::fflush(nullptr);
    _exit(0);
  }
  prefer_shared_memory_rendering_without_gpu();
  // The window class names the installed desktop entry, so docks and switchers group the
  // windows under its name and icon.
  g_set_prgname(context.package.package_name.c_str());
  // Window placement needs global positions, which only X11 gives: a Wayland session runs us
  // through XWayland, and Wayland itself is the fallback.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return set_up_without_display(config);
  gdk_set_program_class(context.package.package_name.c_str());
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(context));
  *shell_slot = shell.get();
  return std::unique_ptr<DesktopShell>(std::move(shell));
}

}  // namespace vellumark::platform
