// Reads and writes a 1 MB accounts file with the record reader and writer, and does the same
// work with nlohmann/json (document tree plus conversion to and from the record) for reference.
// Usage: json_bench [ROUNDS]      (default 7; the lines "pair ..." are for bench/pairs.mjs)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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

// Throughput of one round of at least 0.3 s, in MB/s of `bytes` a run.
double round_mb_s(size_t bytes, const std::function<void()>& run) {
  int runs = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  do {
    run();
    ++runs;
    elapsed = Clock::now() - start;
  } while (elapsed < std::chrono::milliseconds(300));
  return static_cast<double>(bytes) * runs / std::chrono::duration<double>(elapsed).count() / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One row of the table: its rounds' figures.
struct Row {
  Row(const char* w, std::function<void()> r) : what(w), run(std::move(r)) {}
  const char* what;
  std::function<void()> run;
  std::vector<double> mb_s;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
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
  const nlohmann::json tree = to_tree(file);
  // Our side and nlohmann's in pairs, the order flipped from one round to the next, so that the
  // machine's drift in speed falls on both alike; each "alone" row follows its pair.
  Row rows[] = {
      {"read  (record reader, text -> record)",
       [&] { sink = sink + record_from_file_text<LoginProfilesFile>(text)->profiles.size(); }},
      {"read  (nlohmann: parse + to record)",
       [&] { sink = sink + from_tree(nlohmann::json::parse(text)).profiles.size(); }},
      {"      (nlohmann: parse alone)", [&] { sink = sink + nlohmann::json::parse(text).size(); }},
      {"write (record writer, record -> indented)",
       [&] { sink = sink + record_to_pretty_json(file).size(); }},
      {"write (nlohmann: from record + dump(2))",
       [&] { sink = sink + to_tree(file).dump(2).size(); }},
      {"      (nlohmann: dump(2) alone)", [&] { sink = sink + tree.dump(2).size(); }},
  };
  for (int round = 0; round < rounds; ++round) {
    for (int pair : {0, 3}) {
      Row& ours = rows[pair];
      Row& theirs = rows[pair + 1];
      Row& first = round % 2 ? theirs : ours;
      Row& second = round % 2 ? ours : theirs;
      first.mb_s.push_back(round_mb_s(text.size(), first.run));
      second.mb_s.push_back(round_mb_s(text.size(), second.run));
      rows[pair + 2].mb_s.push_back(round_mb_s(text.size(), rows[pair + 2].run));
      // Milliseconds a run: nlohmann's over ours, as the shared report divides A by B.
      const auto ms = [&](const Row& row) { return text.size() / row.mb_s.back() / 1e3; };
      std::printf("pair\t%s, ms a run, nlohmann / ours\t%f\t%f\n", pair == 0 ? "read" : "write",
                  ms(theirs), ms(ours));
    }
  }

  std::printf("%-44s %8s   (median of %d rounds of 0.3 s or more)\n", "", "MB/s", rounds);
  for (const Row& row : rows) std::printf("%-44s %8.0f\n", row.what, median(row.mb_s));
  return 0;
}
