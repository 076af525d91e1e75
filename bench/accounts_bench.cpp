// Saves and loads a remembered-accounts file of 1,000 profiles through the page commands, beside
// the record reader and writer alone and beside the disk's own flush of the same bytes.
// Usage: accounts_bench [RUNS] (in a scratch XDG_CONFIG_HOME / XDG_DATA_HOME; bench/accounts.sh)
// The lines "pair ..." are rounds' figures for bench/pairs.mjs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/config_files.h"
#include "app/dispatcher.h"
#include "app/login_profiles.h"
#include "base/base64.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace {

using namespace vellumark;
using Clock = std::chrono::steady_clock;

// Commands here touch neither windows nor the loop; an answer posted to the loop is given at once.
class NoWindow : public platform::Window {
 public:
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status hide() override { return {}; }
  Status minimize() override { return {}; }
  Status unminimize() override { return {}; }
  Status maximize() override { return {}; }
  Status unmaximize() override { return {}; }
  Status set_focus() override { return {}; }
  Status start_drag() override { return {}; }
  Result<bool> is_maximized() override { return false; }
  Result<platform::PhysicalPosition> outer_position() override { return error("none"); }
  Result<platform::PhysicalSize> inner_size() override { return error("none"); }
  Result<double> scale_factor() override { return 1.0; }
  Status set_size(double, double) override { return {}; }
  Status set_position(double, double) override { return {}; }
  Status set_title(std::string_view) override { return {}; }
  Status set_icon(const Image&) override { return {}; }

 private:
  std::string label_ = "main";
};

class NoLoop : public platform::App {
 public:
  platform::Window* window(std::string_view) override { return nullptr; }
  size_t window_count() override { return 1; }
  Result<platform::Window*> create_window(const WindowSpec&) override { return error("none"); }
  void emit(std::string_view) override {}
  void exit(int) override {}
  void post(std::function<void()> task) override { task(); }
};

struct Commands {
  NoWindow window;
  NoLoop app;
  std::unique_ptr<platform::HttpClient> client =
      std::move(*platform::create_http_client(platform::HttpClientLimits{}));
  AppHttpState http{*client};

  // Waits for the answer, which the account commands give from their own thread.
  std::string call(const char* name, const nlohmann::json& args) {
    std::promise<std::string> answered;
    platform::CommandCall c{name, &args, window, app, [&](Result<std::string> r) {
                              answered.set_value(r ? *r : "error: " + r.error());
                            }};
    dispatch_command(http, c);
    const std::string reply = answered.get_future().get();
    if (reply.starts_with("error: ")) {
      std::fprintf(stderr, "%s: %s\n", name, reply.c_str());
      std::exit(1);
    }
    return reply;
  }
};

struct Row {
  Row(const char* w, std::function<void()> r) : what(w), run(std::move(r)) {}
  const char* what;
  std::function<void()> run;
  std::vector<double> ms;
};

// Runs the rows in turn, `runs` rounds, the order reversed from one round to the next, so that a
// busy moment of the machine falls on all of them alike; prints each row's median.
void measure(std::vector<Row>& rows, int runs) {
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[i % 2 ? rows.size() - 1 - k : k];
      const auto start = Clock::now();
      row.run();
      row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  for (Row& row : rows) {
    std::vector<double> sorted = row.ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-64s %7.3f ms\n", row.what, sorted[sorted.size() / 2]);
  }
}

// Two rows of each round as a pair for bench/pairs.mjs: row a over row b.
void print_pairs(const char* label, const Row& a, const Row& b) {
  for (size_t i = 0; i < a.ms.size(); ++i)
    std::printf("pair\t%s\t%f\t%f\n", label, a.ms[i], b.ms[i]);
}

// The disk's own cost of the same bytes: one write and an fsync into a file that stays.
void write_and_flush(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (!create_config_directory()) return 1;
  Commands commands;

  // 1,000 accounts as the program writes them: each password sealed and in Base64.
  LoginProfilesFile file;
  for (int i = 0; i < 1000; ++i) {
    const std::string sealed = *platform::protect_for_user("password-" + std::to_string(i));
    file.profiles.push_back(
        {"user" + std::to_string(i) + "@example.com", base64_encode(sealed), i % 3 == 0});
  }
  file.last_used_email = file.profiles.back().email;
  if (!write_login_profiles_file(file)) return 1;
  const std::string text = record_to_pretty_json(file);
  const std::string path = *login_profiles_path();

  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json save = {
      {"email", "user500@example.com"}, {"password", "new-password"}, {"autoLogin", true}};
  const nlohmann::json remove = {{"email", "nobody@example.com"}};
  const nlohmann::json decrypt = {{"email", "user999@example.com"}};

  std::printf("accounts file: %zu profiles, %zu bytes; median of %d runs\n", file.profiles.size(),
              text.size(), runs);
  std::vector<Row> rows = {
      {"read_login_profiles (read, parse, answer)",
       [&] { commands.call("read_login_profiles", none); }},
      {"decrypt_login_password (read, parse, open one)",
       [&] { commands.call("decrypt_login_password", decrypt); }},
      {"save_login_profile (read, parse, seal, write atomically)",
       [&] { commands.call("save_login_profile", save); }},
      {"delete_login_profile of nobody (read, parse, write atomically)",
       [&] { commands.call("delete_login_profile", remove); }},
      {"record reader alone (text to record)",
       [&] { (void)record_from_file_text<LoginProfilesFile>(text); }},
      {"record writer alone (record to indented text)", [&] { (void)record_to_pretty_json(file); }},
      {"seal one password alone", [&] { (void)platform::protect_for_user("new-password"); }},
      {"disk alone: the same bytes written in place, fsync",
       [&] { write_and_flush(path + ".plain", text); }},
      {"file layer alone: temporary file, fsync, rename, directory fsync",
       [&] { (void)platform::replace_file(path, text); }},
  };
  measure(rows, runs);
  print_pairs("save_login_profile / the file layer alone, ms", rows[2], rows[8]);
  print_pairs("the file layer alone / the disk alone, ms", rows[8], rows[7]);
  print_pairs("record writer alone / record reader alone, ms", rows[5], rows[4]);
  ::unlink((path + ".plain").c_str());
}
