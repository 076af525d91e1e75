/*
 * Maps a page command by its name to a handler that reads the call's arguments, runs the action
 * and answers through the call's respond. Replies are JSON text: null for plain success, a
 * record's JSON, or a quoted string, while failures are passed on as error Results. A bad argument
 * is answered inside the handler, which then stops. The account commands go to one serial worker
 * whose answers are posted back through the app, and finish_account_commands waits for that worker
 * to drain.
 */
#include "app/dispatcher.h"

#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/autostart.h"
#include "app/config_files.h"
#include "app/extra_windows.h"
#include "app/login_profiles.h"
#include "app/records.h"
#include "app/serial_worker.h"
#include "app/window_placement.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/data_protection.h"

namespace vellumark {
namespace {

using platform::CommandCall;

// A successful Status becomes the JSON literal null; a failed one keeps its error text.
Result<std::string> null_reply(const Status& status) {
  if (!status) return error(status.error());
  return std::string("null");
}

template <class R>
Result<std::string> record_reply(const Result<R>& record) {
  if (!record) return error(record.error());
  return record_to_json(*record);
}

// The text goes through to_valid_utf8 before quoting, because system text such as a folder path
// need not be valid UTF-8.
Result<std::string> text_reply(const Result<std::string>& text) {
  if (!text) return error(text.error());
  std::string reply;
  json::append_quoted(reply, to_valid_utf8(*text));
  return reply;
}

void reply_null(CommandCall& call) { call.respond(null_reply({})); }

void reply_status(CommandCall& call, const Status& status) { call.respond(null_reply(status)); }

template <class R>
void reply_record(CommandCall& call, const Result<R>& record) {
  call.respond(record_reply(record));
}

void reply_text(CommandCall& call, const Result<std::string>& text) {
  call.respond(text_reply(text));
}

// The remembered accounts' commands run on a worker of their own, one at a time in the order
// they came, so that a key store slow to answer holds up nothing else; each waits for it a few
// seconds from its arrival at most. The answer goes back to the main thread, and with it
// whatever the page's call holds.
SerialWorker& account_worker() {
  static SerialWorker worker;
  return worker;
}

void answer_off_main_thread(CommandCall& call,
                            std::function<Result<std::string>(platform::Deadline)> work) {
  const platform::Deadline deadline = platform::key_store_deadline();
  account_worker().run(
      [&app = call.app, deadline, work = std::move(work), respond = call.respond]() mutable {
        // This default stands when work throws something other than std::exception, which the
        // empty catch swallows.
        Result<std::string> reply = error("the command failed");
        try {
          reply = work(deadline);
        } catch (const std::exception& e) {
          reply = error(std::string("the command failed: ") + e.what());
        } catch (...) {
        }
        // respond is moved into the posted task, so the worker keeps no copy of it once it has
        // posted.
        app.post([respond = std::move(respond), reply = std::move(reply)]() mutable {
          respond(std::move(reply));
        });
      });
}

// Takes argument `key` of the call, read by `read` (the value's reader, whose error text is the
// reason alone). On failure the call is answered with the argument error and nothing is returned.
template <class T, class Read>
std::optional<T> take(CommandCall& call, std::string_view key, Read&& read) {
  // refuse both answers the call and returns nullopt, so each failure path can reply and end take
  // in one statement.
  auto refuse = [&](const std::string& reason) {
    call.respond(error("invalid args `" + std::string(key) + "` for command `" + call.name +
                       "`: " + reason));
    return std::nullopt;
  };
  if (call.args == nullptr)
    return refuse("command " + call.name + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  const nlohmann::json& args = *call.args;
  // Arguments that are not an object, such as an array or null, are treated as lacking every key.
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end())
    return refuse("command " + call.name + " missing required key " + std::string(key));
  Result<T> value = read(*it);
  // The reader's reason follows the key prefix, e.g. "invalid args `email` for command
  // `save_login_profile`: " and then the reason.
  if (!value) return refuse(value.error());
  return std::move(*value);
}

std::optional<std::string> take_text(CommandCall& call, std::string_view key) {
  return take<std::string>(call, key, [](const nlohmann::json& v) {
    return json::read_argument_value<std::string>(v, &json::Reader::read_string);
  });
}

std::optional<bool> take_boolean(CommandCall& call, std::string_view key) {
  return take<bool>(call, key, [](const nlohmann::json& v) {
    return json::read_argument_value<bool>(v, &json::Reader::read_bool);
  });
}

template <class R>
std::optional<R> take_record(CommandCall& call, std::string_view key) {
  return take<R>(call, key, [](const nlohmann::json& v) { return record_from_argument<R>(v); });
}

// Unlike the other handlers, this one may return before any answer; the callback answers when the
// exchange ends, or at once when build_http_request refuses the input.
void run_http_request(AppHttpState& http, CommandCall& call) {
  auto input = take<HttpInput>(call, "input", read_http_input);
  if (!input) return;
  http_request(http, call.app, std::move(*input),
               [respond = call.respond,
                respond_with_text = call.respond_with_text](Result<HttpOutput> output) {
                 if (!output) return respond(error(output.error()));
                 // Without respond_with_text the body sits inline in the JSON; with it, the body
                 // is sent apart and the JSON's body member is null.
                 if (!respond_with_text) return respond(http_output_to_json(*output));
                 respond_with_text(http_output_reply(std::move(*output)));
               });
}

void run_window_start_drag(AppHttpState&, CommandCall& call) {
  reply_status(call, call.window.start_drag());
}

void run_window_minimize(AppHttpState&, CommandCall& call) {
  reply_status(call, call.window.minimize());
}

// If the maximized state cannot be read, its error is the answer and nothing is toggled.
void run_window_toggle_maximize(AppHttpState&, CommandCall& call) {
  const Result<bool> maximized = call.window.is_maximized();
  if (!maximized) return call.respond(error(maximized.error()));
  reply_status(call, *maximized ? call.window.unmaximize() : call.window.maximize());
}

// A close asked for by the page always hides to the tray, whatever closeAction says; only a close
// request from the system reads that setting.
void run_window_request_close(AppHttpState&, CommandCall& call) {
  hide_to_tray(call.window);
  reply_null(call);
}

void run_app_exit(AppHttpState&, CommandCall& call) {
  save_bounds_on_exit(call.app);
  call.app.exit(0);
  reply_null(call);
}

void run_open_additional_window(AppHttpState&, CommandCall& call) {
  reply_status(call, open_additional_window(call.app, std::chrono::system_clock::now()));
}

// A missing or non-boolean enable is answered by take_boolean, and set_auto_start is then never
// called.
void run_set_auto_start(AppHttpState&, CommandCall& call) {
  auto enable = take_boolean(call, "enable");
  if (!enable) return;
  reply_status(call, set_auto_start(*enable));
}

void run_config_dir(AppHttpState&, CommandCall& call) { reply_text(call, config_directory()); }

void run_save_app_config(AppHttpState&, CommandCall& call) {
  auto config = take_record<AppConfig>(call, "config");
  if (!config) return;
  reply_status(call, save_app_config(*config));
}

void run_load_app_config(AppHttpState&, CommandCall& call) {
  reply_record(call, load_app_config());
}

void run_save_window_bounds(AppHttpState&, CommandCall& call) {
  auto bounds = take_record<WindowBounds>(call, "bounds");
  if (!bounds) return;
  reply_status(call, save_window_bounds(*bounds));
}

void run_load_window_bounds(AppHttpState&, CommandCall& call) {
  reply_record(call, load_window_bounds());
}

// Reading takes no argument and ignores the deadline; it still goes through the worker, so it runs
// after every save or delete queued before it.
void run_read_login_profiles(AppHttpState&, CommandCall& call) {
  answer_off_main_thread(
      call, [](platform::Deadline) { return record_reply(read_login_profiles_file()); });
}

// All three arguments are read on the main thread before anything is queued; the first bad one
// answers the call, and nothing is queued.
void run_save_login_profile(AppHttpState&, CommandCall& call) {
  auto email = take_text(call, "email");
  if (!email) return;
  auto password = take_text(call, "password");
  if (!password) return;
  auto auto_login = take_boolean(call, "autoLogin");
  if (!auto_login) return;
  answer_off_main_thread(call, [email = std::move(*email), password = std::move(*password),
                                auto_login = *auto_login](platform::Deadline deadline) {
    return null_reply(save_login_profile(email, password, auto_login, deadline));
  });
}

void run_delete_login_profile(AppHttpState&, CommandCall& call) {
  auto email = take_text(call, "email");
  if (!email) return;
  answer_off_main_thread(call, [email = std::move(*email)](platform::Deadline) {
    return null_reply(delete_login_profile(email));
  });
}

void run_decrypt_login_password(AppHttpState&, CommandCall& call) {
  auto email = take_text(call, "email");
  if (!email) return;
  answer_off_main_thread(call, [email = std::move(*email)](platform::Deadline deadline) {
    return text_reply(decrypt_login_password(email, deadline));
  });
}

// A name paired with its handler; every handler receives the HTTP state, though only
// run_http_request uses it.
struct Command {
  std::string_view name;
  void (*run)(AppHttpState& http, CommandCall& call);
};

// Searched front to back by exact name; every name here is distinct, so the order changes only how
// long a lookup takes.
constexpr Command kCommands[] = {
    {"http_request", run_http_request},
    {"window_start_drag", run_window_start_drag},
    {"window_minimize", run_window_minimize},
    {"window_toggle_maximize", run_window_toggle_maximize},
    {"window_request_close", run_window_request_close},
    {"app_exit", run_app_exit},
    {"open_additional_window", run_open_additional_window},
    {"set_auto_start", run_set_auto_start},
    {"config_dir", run_config_dir},
    {"save_app_config", run_save_app_config},
    {"load_app_config", run_load_app_config},
    {"save_window_bounds", run_save_window_bounds},
    {"load_window_bounds", run_load_window_bounds},
    {"read_login_profiles", run_read_login_profiles},
    {"save_login_profile", run_save_login_profile},
    {"delete_login_profile", run_delete_login_profile},
    {"decrypt_login_password", run_decrypt_login_password},
};

}  // namespace

void finish_account_commands() { account_worker().wait_until_idle(); }

// A linear scan over the table; an unknown name returns false without touching the call.
bool dispatch_command(AppHttpState& http, platform::CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name == call.name) {
      command.run(http, call);
      return true;
    }
  }
  return false;
}

}  // namespace vellumark
