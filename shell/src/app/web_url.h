#pragma once

// Addresses as the URL standard parses and writes them, the form in which the relay sends an
// address and names it in its error texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

struct WebUrl {
  std::string scheme;  // lower case
  // As written in the address, percent-encoding kept.
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: lower-case domain, dotted IPv4, [IPv6]
  std::optional<uint16_t> port;     // absent when it is the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;  // segments; one element when the path is opaque
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
};

// Parses an absolute address; nothing when it is not one.
std::optional<WebUrl> parse_web_url(std::string_view input);

// The standard's serialisation without the user information.
std::string serialize_without_credentials(const WebUrl& url, bool with_fragment = true);

// The bytes a percent-encoded text stands for (a '%' not followed by two hex digits stays).
std::string percent_decode(std::string_view text);

}  // namespace vellumark
