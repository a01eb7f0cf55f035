#pragma once
// The daemon's control socket: one HTTP/1.1 request per connection over a
// Unix stream socket.
//
// Every administrative call goes through `admin`: connect, write the whole
// request, read the reply until the daemon closes the connection, close.
// Nothing is kept between calls. Calls may run on any thread at the same
// time; each opens its own connection. SIGPIPE is never raised: a daemon that
// hangs up early gives "veltraned_io: …".
//
// The request text is, byte for byte:
//   "{method} {path} HTTP/1.1\r\n"
//   "Host: veltraned\r\n"
//   "Connection: close\r\n"
//   "content-type: application/json\r\n"
//   "content-length: {n}\r\n"
//   "\r\n"
//   "{body}"
// with the body the compact JSON of the value (keys sorted), or nothing and
// n = 0 without one. The path goes out as given; callers check what they put
// into it. Bodies are never logged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// The socket path: VELTRANE_CONTROL_SOCKET when set (even empty), else
// "/run/veltrane/runtime.sock". Read afresh on every call.
std::string control_socket_path();

// The most a reply may carry. The daemon's largest answers (a lane log tail
// of many thousand lines, the metrics) stay far below it; a peer that sends
// more fails with "veltraned_io: reply larger than the 256 MiB limit" instead
// of filling memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{256} << 20;

// One request on the socket at `control_socket_path()`. A 2xx reply yields its
// body parsed as JSON (null when empty or not JSON); any other status yields
// the body's string member `error`, else "veltraned_error". Failures:
// "veltraned_unreachable: sudo systemctl start veltraned ({os text})",
// "veltraned_io: {os text}", "veltraned_bad_response".
Result<json> admin(std::string_view method, std::string_view path,
                   const std::optional<json>& body = std::nullopt);

// The same request on an explicit socket path (tests, tools), with a reply
// limit of its own where the caller knows its replies are small.
Result<json> admin_at(const std::string& socket_path, std::string_view method,
                      std::string_view path, const std::optional<json>& body = std::nullopt,
                      std::size_t max_reply_bytes = kMaxReplyBytes);

// ---- Lower level: for the two commands that handle the reply themselves ----

// A reply split at its first CR LF CR LF, decoded as UTF-8 (invalid bytes
// replaced with U+FFFD).
struct RawReply {
  std::string head;  // before the separator
  std::string body;  // after it, exactly as received
};

// The bytes of a whole reply decoded as UTF-8 (invalid bytes replaced) and
// split at the first CR LF CR LF; "veltraned_bad_response" without one.
Result<RawReply> split_reply(std::string_view bytes);

// What `admin` makes of a split reply: a 2xx status yields the body as JSON
// (null when empty or not JSON), any other the body's string member `error`,
// else "veltraned_error".
Result<json> admin_result(const RawReply& reply);

// What `admin` makes of the bytes of a whole reply: always the same as
// `admin_result(split_reply(bytes))`, read where the bytes lie. The head is
// not copied, and a body that is a JSON document as sent (the daemon's
// replies are) is read in one pass; any other body is decoded and trimmed
// first, as `split_reply` and `body_value` do.
Result<json> read_admin_reply(std::string_view bytes);

// Connects to `socket_path`, writes `request` whole, reads to end of stream
// (at most `max_reply_bytes`) and splits the reply. Fails with the
// unreachable, io or bad-response texts above.
Result<RawReply> round_trip(const std::string& socket_path, std::string_view request,
                            std::size_t max_reply_bytes = kMaxReplyBytes);

// The request text above; `body_text` empty means no body (content-length 0).
std::string request_text(std::string_view method, std::string_view path,
                         std::string_view body_text);

// A request without the content headers and without a body:
//   "{method} {path} HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"
std::string plain_request_text(std::string_view method, std::string_view path);

// The status of a reply head: its second white-space separated word as an unsigned
// 16-bit decimal number ("+200" reads as 200), or 0 when missing or not one.
std::uint16_t status_of(std::string_view head);

// A reply body as JSON: trimmed, parsed, null when empty or not JSON.
json body_value(std::string_view body);

}  // namespace veltrane::local_runtime
