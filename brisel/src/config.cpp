/*
 * Parses semantic version strings and http or https addresses into plain structs, and writes a
 * version back as text. The two parsers share `parse_number`, which reads a plain decimal number;
 * the address parser also uses it for the port. `parse_semver` takes off the build suffix, then
 * the pre-release suffix, then reads the three numbers. For example, "1.2.3-rc.1+b-7" gives build
 * "b-7" and pre "rc.1", leaving "1.2.3".
 */
#include "brisel/config.hpp"

#include <cctype>

namespace brisel {

namespace {

// At most 19 digits, so `n * 10 + digit` cannot overflow a 64-bit unsigned value. Empty text and a
// leading zero ("07") are refused; "0" alone is accepted.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  if (s.size() > 1 && s.front() == '0') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Accepts dot-separated parts of letters, digits and '-'. An empty part is refused, so "a..b",
// ".a", "a." and "" all fail.
bool is_identifier_list(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // '+' is looked up before '-' so that a dash inside the build part ("+b-7") is not taken as the
  // start of a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!is_identifier_list(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  // The text must have two dots with a number around each, so "1.2" fails. A third dot ends up in
  // `patch` and makes it fail too.
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, d1));
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

// The authority runs up to the first '/', '?' or '#'. Text holding user information ('@') is
// refused.
std::optional<HttpUrl> parse_http_url(std::string_view text) {
  HttpUrl url;
  std::string_view rest;
  if (text.starts_with("http://")) {
    url.scheme = "http";
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    url.scheme = "https";
    rest = text.substr(8);
  } else {
    return std::nullopt;
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // When the authority ends in ']', it is a bracketed host with no port, so "[::1]" keeps its
  // colons. "[::1]:8080" still gives port 8080 and host "[::1]".
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    auto port = parse_number(authority.substr(colon + 1));
    // Port 0 and ports above 65535 are refused before the value is narrowed to 16 bits.
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(*port);
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '[' && c != ']' && c != ':') {
      return std::nullopt;
    }
  }
  url.host = std::string(host);
  // Spaces, control characters and DEL anywhere in the path, query or fragment make the address
  // invalid.
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // The path always starts with '/'. A missing path becomes "/", and "?x" becomes "/?x".
  url.path = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

}  // namespace brisel
