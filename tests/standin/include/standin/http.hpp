#pragma once
// The HTTP/1.1 messages of the stand-in daemon: one request read from a
// connection, one reply written back, and the pure steps in between (reading
// a request head, writing a reply's bytes), so they can be tested without a
// socket.
//
// Only what a test double needs: a request body is read by its
// content-length (none means no body), a reply always carries
// content-length and `connection: close`, and the connection ends after it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::standin {

struct Request {
  std::string method;   // as received, e.g. "GET"
  std::string target;   // path with its query, e.g. "/admin/receipts?limit=5"
  std::string version;  // e.g. "HTTP/1.1"
  // Header lines in the order received; names and values as sent (values
  // without surrounding blanks).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Every byte received for this request, head and body.
  std::string raw;

  // The target up to the first '?', and the text after it ("" without one).
  std::string_view path() const;
  std::string_view query() const;
  // The value of a query parameter (no percent-decoding: the admin routes
  // carry plain numbers and names), or nothing when absent.
  std::optional<std::string> query_param(std::string_view name) const;
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// What a request head (everything before the blank line) says.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t content_length = 0;  // 0 when the header is absent
};

// Reads a request head (without its final CR LF CR LF). The error text is
// the reason a 400 reply gives.
Result<RequestHead> parse_request_head(std::string_view head);

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Extra header lines, written after content-type.
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, exactly these bytes are written instead (a test's scripted
  // reply: a chunked body, a missing header, anything).
  std::optional<std::string> raw;
  // When set, the reply is written by this function instead, piece by piece
  // at its own pace (a streamed reply); it is given a writer that sends
  // bytes and answers false once the client has gone. The fault switch does
  // not apply to it.
  using Write = std::function<bool(std::string_view)>;
  std::function<void(const Write&)> stream;
};

// A request body as JSON; an empty body reads as null.
Result<json> body_json(const Request& request);

// A JSON reply (compact text, keys in ascending byte order).
Response json_reply(int status, const json& value);
// An error reply: {"error": text}.
Response error_reply(int status, std::string_view text);
// A plain-text reply.
Response text_reply(int status, std::string body);

// The reason phrase of a status ("OK", "Not Found"); "Status" for codes
// without one here.
std::string_view reason_phrase(int status);

// The full bytes of a reply: status line, content-type, content-length,
// `connection: close`, extra headers, blank line, body; or `raw` when set
// (then the head is the part of it before its first blank line).
std::string reply_head(const Response& response);
std::string reply_bytes(const Response& response);

}  // namespace veltrane::standin
