#include "app/http_relay.h"

#include <algorithm>
#include <new>
#include <utility>
#include <variant>

#include "app/web_url.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vellumark {
namespace {

constexpr json::Field<HttpInput> kHttpInputFields[] = {
    {"url", json::Presence::required,
     [](json::Reader& r, HttpInput& in) { return r.read_string(in.url); }, nullptr},
    {"method", json::Presence::optional,
     [](json::Reader& r, HttpInput& in) { return r.read_optional_string(in.method); }, nullptr},
    {"headers", json::Presence::optional,
     [](json::Reader& r, HttpInput& in) { return r.read_optional_string_map(in.headers); },
     nullptr},
    {"body", json::Presence::optional,
     [](json::Reader& r, HttpInput& in) { return r.read_optional_string(in.body); }, nullptr},
};
constexpr json::RecordType<HttpInput> kHttpInput{"HttpInput", kHttpInputFields};

// The token characters of HTTP, which methods and header names are made of.
bool is_token(std::string_view text) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// How an error text names an address: as the URL standard writes it, credentials left out. An
// address from a server's redirect may be anything; the page gets it as valid text all the same.
std::string shown_url(const std::string& address) {
  const std::optional<WebUrl> url = parse_web_url(address);
  const std::string shown = url ? serialize_without_credentials(*url) : address;
  return is_valid_utf8(shown) ? shown : to_valid_utf8(shown);
}

constexpr char kBodyUnreadable[] = "error decoding response body";

std::string failure_text(const platform::HttpFailure& failure) {
  switch (failure.kind) {
    case platform::HttpFailure::Kind::unsupported_address:
      return "builder error for url (" + shown_url(failure.url) + ")";
    case platform::HttpFailure::Kind::sending:
      return "error sending request for url (" + shown_url(failure.url) + ")";
    case platform::HttpFailure::Kind::redirect:
      return "error following redirect for url (" + shown_url(failure.url) + ")";
    case platform::HttpFailure::Kind::body:
      break;
  }
  return kBodyUnreadable;
}

}  // namespace

Result<HttpInput> read_http_input(const nlohmann::json& value) {
  return json::read_argument(value, kHttpInput);
}

Result<platform::HttpRequest> build_http_request(const HttpInput& input) {
  platform::HttpRequest request;
  request.method = input.method.value_or("GET");
  if (!is_token(request.method)) return error("invalid HTTP method");

  // An unusable address is reported only after the method and the headers have passed.
  const std::optional<WebUrl> url = parse_web_url(input.url);

  if (input.headers) {
    for (const auto& [name, value] : *input.headers) {
      if (name.size() > 65535 || !is_token(name)) return error("invalid HTTP header name");
      if (!is_header_value(value)) return error("failed to parse header value");
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      auto same = std::find_if(request.headers.begin(), request.headers.end(),
                               [&](const auto& header) { return header.first == lower; });
      if (same != request.headers.end()) {
        same->second = value;
      } else {
        request.headers.emplace_back(std::move(lower), value);
      }
    }
  }

  if (!url) return error("builder error");
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return error("builder error for url (" + serialize_without_credentials(*url) + ")");
  // The fragment stays for the error texts; it never goes on the wire.
  request.url = serialize_without_credentials(*url);

  const bool has_authorization =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& header) { return header.first == "authorization"; });
  if ((!url->username.empty() || !url->password.empty()) && !has_authorization) {
    request.headers.emplace_back(
        "authorization",
        "Basic " + base64(percent_decode(url->username) + ":" + percent_decode(url->password)));
  }
  request.body = input.body;
  return request;
}

std::optional<std::string> printable_cookie_value(std::string_view bytes) {
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  if (!printable) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> next_printable_set_cookie(const std::vector<std::string>& values,
                                                     size_t& position) {
  while (position < values.size()) {
    if (std::optional<std::string> value = printable_cookie_value(values[position++])) return value;
  }
  return std::nullopt;
}

HttpOutput http_output_from_response(platform::HttpResponse response) {
  HttpOutput output;
  output.status = response.status;
  output.ok = response.status >= 200 && response.status <= 299;
  // A valid body, the usual case, is handed on without a copy.
  output.body =
      is_valid_utf8(response.body) ? std::move(response.body) : to_valid_utf8(response.body);
  size_t position = 0;
  while (std::optional<std::string> value =
             next_printable_set_cookie(response.set_cookies, position))
    output.set_cookies.push_back(std::move(*value));
  return output;
}

namespace {

// The reply's compact JSON; with `body_apart`, the body's member is null.
std::string output_json(const HttpOutput& output, bool body_apart) {
  // Written by hand around the writer's quoting, so that a big body is copied once into a text
  // reserved for it rather than through a string that keeps doubling. Room for escapes costs
  // address space only until it is written.
  size_t size = 64 + (body_apart ? 0 : output.body.size() + output.body.size() / 2);
  for (const std::string& value : output.set_cookies) size += value.size() + 3;
  std::string out;
  out.reserve(size);
  out += "{\"status\":";
  out += std::to_string(output.status);
  out += output.ok ? ",\"ok\":true,\"body\":" : ",\"ok\":false,\"body\":";
  if (body_apart) {
    out += "null";
  } else {
    json::append_quoted(out, output.body);
  }
  out += ",\"setCookies\":[";
  for (size_t i = 0; i < output.set_cookies.size(); ++i) {
    if (i > 0) out += ',';
    json::append_quoted(out, output.set_cookies[i]);
  }
  out += "]}";
  return out;
}

}  // namespace

std::string http_output_to_json(const HttpOutput& output) { return output_json(output, false); }

platform::TextReply http_output_reply(HttpOutput output) {
  std::string json = output_json(output, true);
  return {std::move(json), "body", std::move(output.body), kBodyUnreadable};
}

void HttpOutputWriter::head(uint16_t status, const std::vector<std::string>& set_cookies,
                            std::optional<uint64_t> length) {
  room_ = {};
  output_ = {};
  output_.status = status;
  output_.ok = status >= 200 && status <= 299;
  size_t position = 0;
  while (std::optional<std::string> value = next_printable_set_cookie(set_cookies, position))
    output_.set_cookies.push_back(std::move(*value));
  if (length) room_ = platform::reserve_body(output_.body, *length);
  checked_ = 0;
  ill_formed_ = false;
}

bool HttpOutputWriter::body(std::string_view bytes) {
  std::string& text = output_.body;
  if (bytes.size() > text.capacity() - text.size()) room_ = {};  // the text is about to move
  try {
    text.append(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (ill_formed_) return true;
  // Checked up to the last sequence that is whole: one cut off at the end waits for the next
  // piece. A cut before a byte that is no trailing byte never splits a well-formed sequence.
  size_t cut = text.size();
  for (size_t back = 1; back <= std::min<size_t>(3, text.size() - checked_); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a trailing byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) cut = text.size() - back;
    break;
  }
  ill_formed_ = !is_valid_utf8(std::string_view(text).substr(checked_, cut - checked_));
  checked_ = cut;
  return true;
}

HttpOutput HttpOutputWriter::finish() {
  room_ = {};
  std::string& text = output_.body;
  if (ill_formed_ || !is_valid_utf8(std::string_view(text).substr(checked_)))
    text = to_valid_utf8(text);
  return std::move(output_);
}

void http_request(AppHttpState& state, platform::App& app, HttpInput input,
                  std::function<void(Result<HttpOutput>)> respond) {
  Result<platform::HttpRequest> request = build_http_request(input);
  if (!request) {
    respond(vellumark::error(request.error()));
    return;
  }
  // The output is built on the client's thread as the body arrives, so a big body costs the
  // main thread nothing.
  auto writer = std::make_shared<HttpOutputWriter>();
  // `respond` moves on to the main thread with the output: the client's thread keeps no copy of
  // it, so whatever it holds of the page's call is released where that call lives.
  state.client.perform(
      std::move(*request), writer,
      [&app, writer,
       respond = std::move(respond)](std::optional<platform::HttpFailure> failure) mutable {
        Result<HttpOutput> output = vellumark::error(kBodyUnreadable);
        if (failure) {
          output = vellumark::error(failure_text(*failure));
        } else {
          try {
            output = writer->finish();
          } catch (const std::bad_alloc&) {
            // No room to replace the ill-formed sequences: the body could not be delivered.
          }
        }
        app.post([respond = std::move(respond), output = std::move(output)]() mutable {
          respond(std::move(output));
        });
      });
}

}  // namespace vellumark
