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
// Every step has a deadline (`Deadlines`): a daemon that takes no
// connection, does not take the request, does not answer, stalls in its
// answer or drips it past the bound of the whole exchange ends the call with
// "veltraned_io: timed out: …", and the connection is closed then.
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
#include <chrono>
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

// The deadlines of one exchange. Each one that passes ends the exchange with
// "veltraned_io: timed out: " and what did not happen in time.
struct Deadlines {
  // Until the socket takes the connection (a listener whose backlog is full
  // keeps a connect waiting).
  std::chrono::milliseconds connect{5000};
  // Until the whole request is taken.
  std::chrono::milliseconds write{10000};
  // The wait for the answer's first byte, and for each piece after it.
  std::chrono::milliseconds read{10000};
  // The whole exchange, from the connect to the end of the answer, so that
  // an answer dripped a byte at a time cannot hold the call for ever.
  std::chrono::milliseconds whole{30000};
};

// What kind of answer a request waits for.
enum class Wait {
  Prompt,    // the daemon answers at once: every deadline as set
  LongWork,  // the daemon does long work before it answers (a bundle's
             // verification reads every byte of its files): the read and
             // whole deadlines are the work deadline
};

// The longest a request of `Wait::LongWork` waits for its answer, in all.
inline constexpr std::chrono::milliseconds kWorkDeadline{15 * 60 * 1000};

// The deadlines for `wait` from a setting "name=milliseconds,…" with the
// names connect, write, read, whole and work (the read and whole deadline of
// long work). A name not given keeps its value above; an item that is not
// one of these names with a whole number of milliseconds from 1 to
// 86,400,000 is ignored.
Deadlines parse_deadlines(std::string_view setting, Wait wait = Wait::Prompt);

// The deadlines for `wait` from VELTRANE_CONTROL_SOCKET_DEADLINES (a setting
// for tests, so that they never wait out the real deadlines), read afresh on
// every call; the values above when it is not set.
Deadlines deadlines(Wait wait = Wait::Prompt);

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
// Under the deadlines of `deadlines(wait)`.
Result<json> admin(std::string_view method, std::string_view path,
                   const std::optional<json>& body = std::nullopt, Wait wait = Wait::Prompt);

// The same request on an explicit socket path (tests, tools), with a reply
// limit of its own where the caller knows its replies are small, and
// deadlines of its own (by default `deadlines()`).
Result<json> admin_at(const std::string& socket_path, std::string_view method,
                      std::string_view path, const std::optional<json>& body = std::nullopt,
                      std::size_t max_reply_bytes = kMaxReplyBytes,
                      const std::optional<Deadlines>& limits = std::nullopt);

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
// (at most `max_reply_bytes`) and splits the reply, under the deadlines of
// `admin` (by default `deadlines()`). Fails with the unreachable, io or
// bad-response texts above.
Result<RawReply> round_trip(const std::string& socket_path, std::string_view request,
                            std::size_t max_reply_bytes = kMaxReplyBytes,
                            const std::optional<Deadlines>& limits = std::nullopt);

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
