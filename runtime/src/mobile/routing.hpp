#pragma once
// How the phone bridge tells its connections apart and the bytes of its
// plain-HTTP answers. Pure functions: no sockets, no files.
//
// A connection is routed by the first bytes peeked from it, without
// consuming them:
// - "upgrade: websocket" anywhere in the lower-cased (ASCII only) head: a
//   WebSocket upgrade, handed to the phone session;
// - else a request path starting with "/exposure/" (byte for byte): forwarded
//   to the daemon's HTTP endpoint;
// - else anything at all: the phone page.
// The path is neither percent-decoded nor normalised, and the query is never
// read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::runtime::mobile {

inline constexpr std::size_t kPeekBytes = 4096;
inline constexpr std::size_t kDrainBuffer = 8192;
inline constexpr std::string_view kWebSocketMarker = "upgrade: websocket";
inline constexpr std::string_view kExposurePrefix = "/exposure/";
inline constexpr std::string_view kDefaultUpstream = "http://127.0.0.1:8088";
inline constexpr std::string_view kFallbackContentType = "application/octet-stream";
inline constexpr std::string_view kNotFoundBody = "not found";
inline constexpr std::string_view kUnavailableBody = "exposure unavailable - is veltraned serving :8088?";
inline constexpr std::string_view kBadGatewayBody = "bad gateway";

enum class Route { WebSocket, Exposure, Page };

// The peeked bytes decoded as UTF-8 (invalid sequences become U+FFFD).
std::string decode_head(std::string_view peeked);

// Whether the head holds the upgrade marker, ignoring ASCII case only.
bool has_websocket_marker(std::string_view head);

// The path of the request line: the second white-space-separated word of
// the first line, cut at its first "?"; "/" when the line has fewer than two
// words or the cut leaves nothing.
std::string request_path(std::string_view head);

// The route of a connection from its peeked bytes.
Route route_of(std::string_view peeked);

// Whether a path may be forwarded: it starts with "/exposure/" and holds no
// ".." anywhere.
bool forwarding_allowed(std::string_view path);

// The request target sent to the daemon for a forwarded path: the path's
// bytes unchanged where a request target allows them, every other byte
// (controls, space, non-ASCII, and `"#<>\^`{|}`) percent-encoded, so the
// phone's bytes can never change the request line. "%" is kept as it is.
std::string upstream_target(std::string_view path);

// The upstream base "http://host[:port]" split into host and port ("80"
// when none). Nothing for any other form.
struct Upstream {
  std::string host;
  std::string port;
};
std::optional<Upstream> parse_upstream(std::string_view base);

// The content type relayed from the daemon: its value when present and
// every byte is a tab or lies in 0x20-0x7E, else the fallback.
std::string relay_content_type(const std::optional<std::string_view>& value);

// ----- Answers -----
std::string page_head(std::size_t length);
// "HTTP/1.1 404 Not Found" with "not found".
std::string not_found_response();
// "HTTP/1.1 502 Bad Gateway" with `body`.
std::string bad_gateway_response(std::string_view body);
// The relay head: "HTTP/1.1 <status> OK", the content type, the length.
std::string relay_head(unsigned status, std::string_view content_type, std::size_t length);
// The relay head of a body whose length is not known before it is relayed
// (the daemon gave none, and it is larger than one part): chunked.
std::string relay_chunked_head(unsigned status, std::string_view content_type);
// The size line that opens one chunk of such a body: hexadecimal, CRLF.
std::string chunk_head(std::size_t size);

}  // namespace veltrane::runtime::mobile
