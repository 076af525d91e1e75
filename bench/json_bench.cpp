// Reads and writes a 1 MB accounts file with the record reader and writer, and does the same
// work with nlohmann/json (document tree plus conversion to and from the record) for reference.

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/records.h"

namespace {

using namespace vellumark;
using Clock = std::chrono::steady_clock;

LoginProfilesFile sample_file(size_t target_bytes) {
  LoginProfilesFile file;
  std::string password;
  for (int i = 0; i < 312; ++i)
    password += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37) % 64];
  password += "==";
  for (size_t i = 0; record_to_pretty_json(file).size() < target_bytes; ++i) {
    for (int k = 0; k < 64; ++k, ++i) {
      std::string email = "user" + std::to_string(i) + "@example.com";
      if (i % 7 == 0) email = "用户" + std::to_string(i) + "@例子.公司";
      if (i % 11 == 0) email = "quote\"back\\slash\ttab" + std::to_string(i) + "@x";
      file.profiles.push_back({email, password, i % 3 == 0});
    }
  }
  file.last_used_email = file.profiles.back().email;
  return file;
}

nlohmann::json to_tree(const LoginProfilesFile& file) {
  nlohmann::json profiles = nlohmann::json::array();
  for (const LoginProfile& p : file.profiles)
    profiles.push_back({{"email", p.email},
                        {"encryptedPassword", p.encrypted_password},
                        {"autoLogin", p.auto_login}});
  return {
      {"profiles", std::move(profiles)},
      {"lastUsedEmail", file.last_used_email ? nlohmann::json(*file.last_used_email) : nullptr}};
}

LoginProfilesFile from_tree(const nlohmann::json& tree) {
  LoginProfilesFile file;
  for (const auto& p : tree.at("profiles"))
    file.profiles.push_back({p.at("email").get<std::string>(),
                             p.at("encryptedPassword").get<std::string>(),
                             p.at("autoLogin").get<bool>()});
  const auto last = tree.find("lastUsedEmail");
  if (last != tree.end() && !last->is_null()) file.last_used_email = last->get<std::string>();
  return file;
}

// Best throughput over several rounds of at least 0.3 s each, in MB/s of `bytes` a run.
double measure(size_t bytes, const std::function<void()>& run) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    int runs = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    do {
      run();
      ++runs;
      elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(300));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    best = std::max(best, static_cast<double>(bytes) * runs / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  const LoginProfilesFile file = sample_file(1 << 20);
  const std::string text = record_to_pretty_json(file);
  const std::string reference_text = to_tree(file).dump(2);
  std::printf("accounts file: %zu bytes, %zu profiles (nlohmann's form: %zu bytes)\n", text.size(),
              file.profiles.size(), reference_text.size());

  // Both sides must read what they wrote, the same record.
  if (!(*record_from_file_text<LoginProfilesFile>(text) == file) ||
      !(from_tree(nlohmann::json::parse(reference_text)) == file)) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }

  volatile size_t sink = 0;
  const double our_read = measure(text.size(), [&] {
    sink = sink + record_from_file_text<LoginProfilesFile>(text)->profiles.size();
  });
  const double our_write =
      measure(text.size(), [&] { sink = sink + record_to_pretty_json(file).size(); });
  const double ref_read = measure(
      text.size(), [&] { sink = sink + from_tree(nlohmann::json::parse(text)).profiles.size(); });
  const double ref_parse_only =
      measure(text.size(), [&] { sink = sink + nlohmann::json::parse(text).size(); });
  const double ref_write =
      measure(text.size(), [&] { sink = sink + to_tree(file).dump(2).size(); });
  const nlohmann::json tree = to_tree(file);
  const double ref_dump_only = measure(text.size(), [&] { sink = sink + tree.dump(2).size(); });

  std::printf("%-44s %8s\n", "", "MB/s");
  std::printf("%-44s %8.0f\n", "read  (record reader, text -> record)", our_read);
  std::printf("%-44s %8.0f\n", "read  (nlohmann: parse + to record)", ref_read);
  std::printf("%-44s %8.0f\n", "      (nlohmann: parse alone)", ref_parse_only);
  std::printf("%-44s %8.0f\n", "write (record writer, record -> indented)", our_write);
  std::printf("%-44s %8.0f\n", "write (nlohmann: from record + dump(2))", ref_write);
  std::printf("%-44s %8.0f\n", "      (nlohmann: dump(2) alone)", ref_dump_only);
  return 0;
}
