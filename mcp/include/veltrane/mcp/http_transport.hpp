#pragma once
// The HTTP transport of the tool-server client (Streamable HTTP).
//
// Every JSON-RPC message is one POST to the server's URL. The server answers
// with a JSON body or with an event stream that carries the reply among other
// events (progress, log messages, its own requests, none of which is answered
// here). A session id that the server hands out in the "mcp-session-id"
// response header is sent back on later requests by the caller.
//
// All exchanges share one process-wide client (`HttpClient::shared()`),
// created on first use: a connect time-out of 10 s, no overall time-out of
// its own (each exchange bounds its own wait), no redirects, http and https
// only, and a small pool of idle handles so that connections to a server are
// reused. It is safe to use from many threads at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::mcp {

// What one exchange answers.
struct HttpReply {
  // The server's reply message; JSON null for a notification (a body
  // without an integer "id"), whose response body is never read.
  json message;
  // The response's "mcp-session-id" header when present and every byte is a
  // tab or visible ASCII (0x20 to 0x7E); absent otherwise.
  std::optional<std::string> session_id;
};

class HttpClient {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  // The bound on the wait for the answer to a session DELETE.
  static constexpr std::chrono::milliseconds kDeleteTimeout{10'000};

  // The process-wide client, created on first use and never destroyed (a
  // request may still be running on another thread when the program exits).
  static HttpClient& shared();

  // One POST exchange, see `http_rpc`.
  Result<HttpReply> rpc(std::string_view url, const std::optional<std::string>& session_id,
                        std::string_view protocol_version, const json& body,
                        std::uint64_t timeout_ms);

  // DELETE to `url` with the single extra header "mcp-session-id"; waits for
  // the answer (at most kDeleteTimeout) and ignores its status, its body and
  // any failure.
  void delete_session(std::string_view url, std::string_view session_id);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  class Impl;

 private:
  HttpClient();
  ~HttpClient();
  std::unique_ptr<Impl> impl_;
};

// Sends `body` (a request envelope or a notification) as one POST to `url`
// with the shared client and waits for the reply, all of it (connecting,
// sending, the response head and the body or the event stream up to the
// reply event) within `timeout_ms`:
//   content-type "application/json", accept "application/json,
//   text/event-stream"; "mcp-session-id" when `session_id` is present (also
//   when empty); "mcp-protocol-version" when `protocol_version` is not empty.
// Errors, exactly:
//   "mcp_timeout: no HTTP reply within {ms} ms"
//   "mcp_http_failed:{error}"          not sent, or no response head
//   "mcp_http_404: the server did not accept a Streamable HTTP POST — …"
//   "mcp_http_405: …"                  (the same fixed hint text)
//   "mcp_http_{status}: {body}"        other non-2xx, first 300 characters
//   "mcp_http_body:{error}"            a JSON body could not be read
//   "mcp_http_bad_json:{error}"        a JSON body is not one JSON value
//   "mcp_http_unexpected_content_type:{content_type}"
//   "mcp_http_stream:{error}"          reading the event stream failed
//   "mcp_http_stream_ended: SSE stream closed before the response arrived"
// An error reply of the server (an "error" member) is returned as the reply
// message, not as a failure.
Result<HttpReply> http_rpc(std::string_view url, const std::optional<std::string>& session_id,
                           std::string_view protocol_version, const json& body,
                           std::uint64_t timeout_ms);

// Ends an HTTP session: `HttpClient::shared().delete_session(url, session_id)`.
void http_delete_session(std::string_view url, std::string_view session_id);

}  // namespace veltrane::mcp
