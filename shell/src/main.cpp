/*
 * Starts the program: creates the HTTP client, wires the launch, set-up, window, command and
 * run-event handlers into the shell config, builds the app context on its own thread, then builds
 * and runs the shell; each failure before the shell runs is printed to stderr and ends the process
 * with code 101.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/http_relay.h"
#include "app/lifecycle.h"
#include "app/startup.h"
#include "base/app_context.h"
#include "platform/desktop_shell.h"
#include "platform/http_client.h"

namespace {

[[noreturn]] void fatal(const char* message, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", message, cause.c_str());
  std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vellumark;

  auto client = platform::create_http_client(platform::HttpClientLimits{});
  if (!client) fatal("failed to create HTTP client", client.error());
  AppHttpState http{**client};

  const std::vector<std::string> arguments(argv, argv + argc);
  const bool quit_for_install = installer_requested_quit(arguments);

  platform::ShellConfig config;
  config.on_second_launch = [](platform::App& app, std::vector<std::string> args, std::string cwd) {
    handle_second_launch(app, args, cwd);
  };
  config.setup = [quit_for_install](platform::App& app) {
    return setup_app(app, quit_for_install);
  };
  config.on_window_event = handle_window_event;
  // Captures http by reference; it stays valid because http is a local of main and run never
  // returns.
  config.on_command = [&http](platform::CommandCall& call) { return dispatch_command(http, call); };
  config.on_run_event = handle_run_event;

  // Two results: the outer one fails when the thread cannot be made, the inner one when building
  // the context fails.
  auto context =
      build_context_on_own_thread([] { return build_app_context(embedded_page_files()); });
  if (!context) fatal("unable to create thread with 8MiB stack", context.error());
  if (!*context) {
    std::fprintf(stderr, "the application context failed while it was being created: %s\n",
                 context->error().c_str());
    std::exit(101);
  }

  auto shell = platform::build_shell(std::move(config), std::move(**context), arguments);
  if (!shell) fatal("failed to build Vellumark", shell.error());
  (*shell)->run();
}
