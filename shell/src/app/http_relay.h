#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"
#include "platform/shell.h"

namespace vellumark {

namespace platform {
class HttpClient;
}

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

// Reads the `input` argument of `http_request`. The error is the reader's reason text alone;
// the dispatcher wraps it into its argument error.
Result<HttpInput> read_http_input(const nlohmann::json& value);

// Performs one exchange without blocking the main thread. `respond` is called exactly once, on
// the main thread, with the compact JSON of the `HttpOutput` or the error text.
void http_request(AppHttpState& state, platform::App& app, HttpInput input,
                  std::function<void(Result<std::string>)> respond);

}  // namespace vellumark
