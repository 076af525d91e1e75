#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http_client.h"
#include "platform/shell.h"

namespace vellumark {

// The one HTTP client of the process, shared by every `http_request`.
struct AppHttpState {
  platform::HttpClient& client;
};

struct HttpInput {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpOutput {
  uint16_t status = 0;
  bool ok = false;
  std::string body;
  std::vector<std::string> set_cookies;
};

// Reads the `input` argument of `http_request`. The error is the reader's reason text alone;
// the dispatcher wraps it into its argument error.
Result<HttpInput> read_http_input(const nlohmann::json& value);

// Performs one exchange without blocking the main thread. `respond` is called exactly once, on
// the main thread, with the `HttpOutput` or the error text.
void http_request(AppHttpState& state, platform::App& app, HttpInput input,
                  std::function<void(Result<HttpOutput>)> respond);

// What happens before anything is sent: the method, the address, the headers and the body
// checked and put into the form the client sends. The error is the command's text.
Result<platform::HttpRequest> build_http_request(const HttpInput& input);

// Builds the `HttpOutput` while the final answer arrives: the body is taken into the text it
// ends as, reserved at its declared length, and checked as UTF-8 piece by piece, so that a
// valid body (the usual case) is never copied or read twice.
class HttpOutputWriter final : public platform::HttpResponseSink {
 public:
  void head(uint16_t status, const std::vector<std::string>& set_cookies,
            std::optional<uint64_t> length) override;
  bool body(std::string_view bytes) override;
  // The finished output, once the whole body has arrived.
  HttpOutput finish();

 private:
  HttpOutput output_;
  // Declared after the output, so that it goes first.
  platform::BodyRoom room_;
  // How much of the body is known to be whole, well-formed sequences.
  size_t checked_ = 0;
  bool ill_formed_ = false;
};

// A Set-Cookie value as text when every byte is TAB or 0x20 to 0x7E; nothing otherwise.
std::optional<std::string> printable_cookie_value(std::string_view bytes);

// The next value from `position` on that `printable_cookie_value` keeps; `position` moves past it.
std::optional<std::string> next_printable_set_cookie(const std::vector<std::string>& values,
                                                     size_t& position);

HttpOutput http_output_from_response(platform::HttpResponse response);

std::string http_output_to_json(const HttpOutput& output);

// The reply as a record with its body beside the JSON.
platform::TextReply http_output_reply(HttpOutput output);

}  // namespace vellumark
