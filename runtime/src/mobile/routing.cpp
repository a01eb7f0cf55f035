/*
 * Sorts a connection by the bytes peeked from its request head. A head carrying the WebSocket
 * marker anywhere goes to the socket, a path under the exposure prefix goes to forwarding, and
 * anything else goes to the page. The head is decoded lossily first, so the word splitting reads
 * valid UTF-8. The remaining functions vet and escape forwarded paths, split the upstream base,
 * and build HTTP/1.1 heads that close the connection after the body.
 */
#include "mobile/routing.hpp"

#include <cstdint>
#include <vector>

#include <veltrane/common/utf8.hpp>

namespace veltrane::runtime::mobile {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// White space as the Unicode White_Space property has it.
bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The words of a line, split at runs of white space. The line is valid
// UTF-8 (a decoded head).
std::vector<std::string_view> words(std::string_view line) {
  // Stops after the second word, since only the method and the target are used: "GET /a b
  // HTTP/1.1" gives "GET" and "/a".
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const auto cp = utf8::next_code_point(line, pos);
    const bool space = cp && is_white_space(*cp);
    if (space) {
      if (start != std::string_view::npos) out.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
      if (out.size() >= 2) return out;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// Keeps printable ASCII except space and the listed delimiters; DEL and every byte of a non-ASCII
// character are escaped.
bool target_byte_kept(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '#': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

std::string plain_response(std::string_view status_line, std::string_view body) {
  std::string out;
  out.reserve(128 + body.size());
  out.append(status_line).append("\r\n");
  out.append("content-type: text/plain; charset=utf-8\r\n");
  out.append("content-length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("connection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace

std::string decode_head(std::string_view peeked) { return utf8::lossy(peeked); }

bool has_websocket_marker(std::string_view head) {
  const std::size_t n = kWebSocketMarker.size();
  if (head.size() < n) return false;
  // Only the head's bytes are lowered before comparing, and the marker may start at any byte of
  // the head, not only at a header name.
  for (std::size_t i = 0; i + n <= head.size(); ++i) {
    std::size_t k = 0;
    while (k < n && ascii_lower(head[i + k]) == kWebSocketMarker[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

std::string request_path(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  // A trailing CR is dropped only when a newline followed it, so "GET /x?y=1 HTTP/1.1\r\n" gives
  // "/x". A line of fewer than two words, or a target that is only a query such as "?a", gives
  // "/".
  if (!line.empty() && line.back() == '\r' && line.size() < head.size()) line.remove_suffix(1);
  const auto parts = words(line);
  if (parts.size() < 2) return "/";
  std::string_view target = parts[1];
  target = target.substr(0, target.find('?'));
  if (target.empty()) return "/";
  return std::string(target);
}

Route route_of(std::string_view peeked) {
  const std::string head = decode_head(peeked);
  // The marker is checked first, so an upgrade goes to the WebSocket even when its path is under
  // the exposure prefix.
  if (has_websocket_marker(head)) return Route::WebSocket;
  const std::string path = request_path(head);
  return path.starts_with(kExposurePrefix) ? Route::Exposure : Route::Page;
}

bool forwarding_allowed(std::string_view path) {
  // Any ".." is refused, even inside a segment such as "/a..b".
  return path.starts_with(kExposurePrefix) && path.find("..") == std::string_view::npos;
}

std::string upstream_target(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Each byte is escaped on its own as two uppercase hex digits: a space gives "%20", and "é"
  // gives "%C3%A9". "%" itself is kept, so escapes already in the path pass unchanged.
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (target_byte_kept(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<Upstream> parse_upstream(std::string_view base) {
  constexpr std::string_view scheme = "http://";
  if (!base.starts_with(scheme)) return std::nullopt;
  base.remove_prefix(scheme.size());
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty() || base.find_first_of("/?#@ ") != std::string_view::npos) return std::nullopt;
  Upstream up;
  // The last colon splits host and port. With no colon the port is "80"; otherwise the host must
  // be non-empty and the port one to five decimal digits.
  const auto colon = base.rfind(':');
  if (colon == std::string_view::npos) {
    up.host = std::string(base);
    up.port = "80";
  } else {
    up.host = std::string(base.substr(0, colon));
    up.port = std::string(base.substr(colon + 1));
    if (up.host.empty() || up.port.empty() || up.port.size() > 5 ||
        up.port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  return up;
}

std::string relay_content_type(const std::optional<std::string_view>& value) {
  if (!value) return std::string(kFallbackContentType);
  for (const char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    // Any byte other than tab or printable ASCII, CR and LF included, swaps the whole value for
    // the fallback, so it cannot end its header line.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::string(kFallbackContentType);
  }
  return std::string(*value);
}

std::string page_head(std::size_t length) {
  std::string out = "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
  out.append(std::to_string(length));
  out.append("\r\ncache-control: no-cache\r\nconnection: close\r\n\r\n");
  return out;
}

std::string not_found_response() { return plain_response("HTTP/1.1 404 Not Found", kNotFoundBody); }

std::string bad_gateway_response(std::string_view body) { return plain_response("HTTP/1.1 502 Bad Gateway", body); }

std::string relay_head(unsigned status, std::string_view content_type, std::size_t length) {
  std::string out = "HTTP/1.1 ";
  out.append(std::to_string(status)).append(" OK\r\ncontent-type: ");
  out.append(content_type).append("\r\ncontent-length: ").append(std::to_string(length));
  out.append("\r\ncache-control: no-cache\r\nconnection: close\r\n\r\n");
  return out;
}

std::string relay_chunked_head(unsigned status, std::string_view content_type) {
  std::string out = "HTTP/1.1 ";
  out.append(std::to_string(status)).append(" OK\r\ncontent-type: ");
  out.append(content_type).append("\r\ntransfer-encoding: chunked");
  out.append("\r\ncache-control: no-cache\r\nconnection: close\r\n\r\n");
  return out;
}

std::string chunk_head(std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Digits are prepended lowest first, in lowercase without leading zeros: 300 gives "12c\r\n",
  // and 0 gives "0\r\n", the head of the closing chunk.
  do {
    digits.insert(digits.begin(), kDigits[size % 16]);
    size /= 16;
  } while (size != 0);
  return digits + "\r\n";
}

}  // namespace veltrane::runtime::mobile
