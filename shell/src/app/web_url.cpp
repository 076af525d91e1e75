/*
 * Parses a URL string into a WebUrl. It first trims the ends and removes tabs and newlines, then
 * reads the scheme and splits off the fragment and query. The rest is parsed as a file form, an
 * authority form or a path form. Hosts are read as IPv6, as IPv4 or as domains converted through
 * libidn2, path segments fold "." and "..", and disallowed bytes are percent-encoded by set.
 * Serialisation rebuilds the text from the parsed parts without username or password.
 */
#include "app/web_url.h"

#include <idn2.h>

#include <algorithm>
#include <array>

namespace vellumark {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Lowers only ASCII letters, so every other byte, including those of multi-byte UTF-8, passes
// through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Assumes c is a hex digit, which each caller checks first; e.g. 'B' lowers to 'b' and gives 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (lower(c) - 'a' + 10); }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The authority parser drops an explicit port equal to this value; unlisted schemes have no
// default and keep any port.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

enum class EncodeSet { c0_control, fragment, query, special_query, path };

// Bytes below 0x20 or above 0x7E are encoded in every set, which covers each byte of multi-byte
// UTF-8; the sets differ only in the printable characters they add.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return query();
    case EncodeSet::special_query:
      return query() || c == '\'';
    case EncodeSet::path:
      return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  }
  return true;
}

// Each byte that needs it becomes '%' and two uppercase hex digits; e.g. a space in the path set
// gives "%20", and byte 0xFF gives "%FF".
std::string encoded(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// An IPv4 part: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // E.g. "0x1F" reads as 31, "017" as octal 15, and "08" fails because 8 is not an octal digit; a
  // lone "0" stays decimal, and a bare "0x" gives 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : s) {
    const bool valid = radix == 16 ? is_hex(c) : (is_digit(c) && c - '0' < radix);
    if (!valid) return std::nullopt;
    // Capped at 2^40, so a long digit string cannot overflow; any capped value still exceeds every
    // limit parse_ipv4 checks and is refused there.
    value = std::min<uint64_t>(value * radix + hex_value(c), uint64_t{1} << 40);
  }
  return value;
}

// Decides whether a special host must be IPv4; one trailing dot is ignored. E.g. "foo.09" ends in
// digits, so it counts, and then fails in parse_ipv4 because "09" is not valid octal.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < s.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dot after hex digits starts an IPv4 tail. The pointer goes back to reread those digits as
    // decimal, and the tail needs two free pieces, hence the limit of six.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < s.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          // Decimal parts may not have a leading zero: "01" fails while "0" is accepted, and each
          // part must stay at most 255.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon must be followed by more text, so a trailing single colon fails; a run of more
      // than four hex digits stops at a non-colon and fails as well.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after the gap to the end; e.g. "1::2" holds 2 in slot 2, and the swap
    // puts it into slot 7. Without a gap exactly eight pieces are needed.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // At slot 0 both colons are written; elsewhere the previous piece has already added one
      // colon, so one more makes "::".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string hex;
    for (uint16_t v = address[i]; v != 0 || hex.empty(); v >>= 4)
      hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Pure ASCII with no label starting "xn--" in any case is only lowercased. Anything else goes to
// libidn2 in nontransitional mode, and a failure or an empty result refuses the host.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_a_label = false;
  for (const std::string_view label : split(domain, '.')) {
    has_a_label = has_a_label || lowered(label.substr(0, 4)) == "xn--";
  }
  if (ascii && !has_a_label) return lowered(domain);
  char* out = nullptr;
  if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  std::string result(out);
  idn2_free(out);
  if (result.empty()) return std::nullopt;
  return result;
}

// Brackets mean IPv6. A non-special host is only screened and encoded, and keeps its case. A
// special host is percent-decoded, converted to ASCII, screened again, and read as IPv4 when it
// ends in a number.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (const char c : input) {
      if (forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return encoded(input, EncodeSet::c0_control);
  }
  const std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (const char c : *ascii) {
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }

bool double_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state over `text`, which holds no '?' or '#'.
void parse_path(WebUrl& url, std::string_view text) {
  const bool special = url.is_special();
  const bool file = url.scheme == "file";
  for (;;) {
    size_t end = special ? text.find_first_of("/\\") : text.find('/');
    const bool last = end == std::string_view::npos;
    const std::string_view segment = text.substr(0, end);
    // ".." drops the previous segment, except a file URL's lone drive letter. As the last segment
    // it adds an empty one, so "/a/b/.." becomes "/a/".
    if (double_dot(segment)) {
      const bool drive = file && url.path.size() == 1 && url.path[0].size() == 2 &&
                         is_alpha(url.path[0][0]) && url.path[0][1] == ':';
      if (!url.path.empty() && !drive) url.path.pop_back();
      if (last) url.path.emplace_back();
    } else if (single_dot(segment)) {
      if (last) url.path.emplace_back();
    } else {
      std::string item = encoded(segment, EncodeSet::path);
      // In a file URL a first segment such as "c|" becomes "c:", and a non-empty host is then
      // cleared.
      if (file && url.path.empty() && is_windows_drive_letter(item)) {
        item[1] = ':';
        if (url.host && !url.host->empty()) url.host = "";
      }
      url.path.push_back(std::move(item));
    }
    if (last) return;
    text.remove_prefix(end + 1);
  }
}

// The path start state: a special scheme's path always begins with one slash.
void parse_path_start(WebUrl& url, std::string_view text) {
  if (url.is_special()) {
    if (text.starts_with('/') || text.starts_with('\\')) text.remove_prefix(1);
    parse_path(url, text);
  } else if (!text.empty()) {
    if (text.starts_with('/')) text.remove_prefix(1);
    parse_path(url, text);
  }
}

// The authority and what follows it, for every scheme but file.
bool parse_authority(WebUrl& url, std::string_view text) {
  const bool special = url.is_special();
  const size_t end = text.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = text.substr(0, end);
  const std::string_view after = end == std::string_view::npos ? "" : text.substr(end);
  // Credentials end at the last '@', so an earlier '@' belongs to them; the first ':' splits the
  // user from the password. Both are kept unencoded, and an empty rest after the '@' fails.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const size_t colon = credentials.find(':');
    url.username = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(credentials.substr(colon + 1));
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 host, so the port starts only at the first colon
  // outside them.
  for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host.empty()) return false;
    const std::string_view port = authority.substr(colon + 1);
    // An empty port after the colon, as in "h:", is accepted and sets no port.
    if (!std::all_of(port.begin(), port.end(), is_digit)) return false;
    if (!port.empty()) {
      uint32_t number = 0;
      for (const char c : port) {
        number = number * 10 + static_cast<uint32_t>(c - '0');
        if (number > 65535) return false;
      }
      if (default_port(url.scheme) != number) url.port = static_cast<uint16_t>(number);
    }
  }
  if (special && host.empty()) return false;
  url.host = parse_host(host, special);
  if (!url.host) return false;
  parse_path_start(url, after);
  return true;
}

// With no slash the rest is a path, e.g. "file:a/b" gives [a, b], and one slash gives a path too.
// With two slashes a host follows, unless that segment is a drive letter, and "localhost" becomes
// an empty host.
bool parse_file(WebUrl& url, std::string_view text) {
  url.host = "";
  const auto slash = [](std::string_view s) { return s.starts_with('/') || s.starts_with('\\'); };
  if (!slash(text)) {
    parse_path(url, text);
    return true;
  }
  text.remove_prefix(1);
  if (!slash(text)) {
    parse_path(url, text);
    return true;
  }
  text.remove_prefix(1);
  const size_t end = text.find_first_of("/\\");
  const std::string_view host = text.substr(0, end);
  if (is_windows_drive_letter(host)) {
    parse_path(url, text);
    return true;
  }
  if (!host.empty()) {
    url.host = parse_host(host, true);
    if (!url.host) return false;
    if (*url.host == "localhost") url.host = "";
  }
  parse_path_start(url, end == std::string_view::npos ? "" : text.substr(end));
  return true;
}

}  // namespace

bool WebUrl::is_special() const { return special_scheme(scheme); }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<WebUrl> parse_web_url(std::string_view raw) {
  // Bytes up to 0x20 are trimmed from both ends, and tabs, line feeds and carriage returns are
  // then removed from anywhere inside.
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // The scheme must begin with a letter and end at a colon, so "1a:x" and "abc" both fail.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return std::nullopt;

  WebUrl url;
  url.scheme = lowered(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // The query and the fragment end every form alike.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is cut at the first '#' before the query is looked for, so "a:b#c?d" has no
    // query and the fragment "c?d".
    url.fragment = encoded(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }

  bool parsed = true;
  if (url.scheme == "file") {
    parsed = parse_file(url, rest);
  } else if (url.is_special()) {
    while (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
    parsed = parse_authority(url, rest);
  } else if (rest.starts_with("//")) {
    parsed = parse_authority(url, rest.substr(2));
  } else if (rest.starts_with('/')) {
    parse_path(url, rest.substr(1));
  } else {
    // Anything else is an opaque path kept as one item; e.g. "mailto:a@b" holds "a@b".
    url.opaque_path = true;
    url.path.push_back(encoded(rest, EncodeSet::c0_control));
  }
  if (!parsed) return std::nullopt;
  if (query) {
    url.query = encoded(*query, url.is_special() ? EncodeSet::special_query : EncodeSet::query);
  }
  return url;
}

std::string serialize_without_credentials(const WebUrl& url, bool with_fragment) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//" + *url.host;
    if (url.port) out.append(":").append(std::to_string(*url.port));
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    out += "/.";
  }
  if (url.opaque_path) {
    out += url.path.empty() ? "" : url.path[0];
  } else {
    for (const std::string& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment && with_fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace vellumark
