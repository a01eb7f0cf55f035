#pragma once
// The installer's one HTTP client (libcurl), shared by the feed requests, the
// HEAD probes and the downloads. Every request carries the user agent
// "VeltraneInstaller/1.0.1"; connecting times out after 12 s; a response that
// delivers no data for 45 s fails (a stall, not a whole-request limit: a
// multi-gigabyte body is never cut off for taking long); there is no
// whole-request limit unless a call gives one; redirects are followed for
// http and https only; SSL_CERT_FILE and SSL_CERT_DIR are honoured.
//
// Connections: the client keeps a pool of transfer handles, each holding on
// to its one open connection. A request takes an idle handle for its origin
// (scheme, host, port) or makes a new one, and gives it back when it is done;
// at most 10 idle handles (so 10 idle connections) are kept per origin.
//
// Thread-safe: any number of requests may run at once from any threads. Each
// call blocks its thread until the request ends; `abort_when` is asked at
// least once a second, and at once after wake().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::http {

// The client's settings. The defaults are the installer's; tests shorten the
// stall.
struct ClientOptions {
  std::string user_agent = "VeltraneInstaller/1.0.1";
  std::chrono::milliseconds connect_timeout{12'000};
  // No data for this long fails the request (rounded up to whole seconds).
  std::chrono::milliseconds read_stall{45'000};
  std::size_t max_idle_per_origin = 10;
};

struct Response {
  long status = 0;
  std::string body;
};

// The status and headers of the final answer (after redirects).
struct ResponseHead {
  long status = 0;
  // Header lines in arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case ignored), value trimmed of
  // blanks and tabs.
  std::optional<std::string> header(std::string_view name) const;
  // The exact length of the body when the answer announces one: a
  // Content-Length of decimal digits and no Transfer-Encoding.
  std::optional<std::uint64_t> body_length() const;
};

// Receives a streamed answer. `on_head` comes once, before the first data
// (also for an empty body); `on_data` for every chunk of the body. Returning
// Stop ends the request at once (the sink keeps its own reason).
class BodySink {
 public:
  enum class Next { Continue, Stop };
  virtual ~BodySink() = default;
  virtual Next on_head(const ResponseHead& head) = 0;
  virtual Next on_data(const char* data, std::size_t size) = 0;
};

struct StreamRequest {
  std::string url;
  // The value of a Range header ("bytes=100-" or "bytes=0-99"), when wanted.
  std::optional<std::string> range;
  // The value of an If-Range header, sent with a Range only.
  std::optional<std::string> if_range;
  // Segment requests use HTTP/1.1: one connection per range.
  bool http1_only = false;
  // A whole-request limit; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Polled while the request runs, also while the body is stalled; true ends
  // the request with StreamEnd::Stopped by abort.
  std::function<bool()> abort_when;
};

// How a streamed request ended without a transport error.
enum class StreamEnd {
  Complete,  // the whole body arrived
  Stopped,   // the sink returned Stop
  Aborted,   // abort_when returned true
};

// A transport failure: before the answer's head arrived (`after_head` false,
// a send failure) or while its body was read. `refused` marks a redirect the
// client does not follow (to anything but http or https): asking again gets
// the same redirect. `endless_redirects` marks redirects that went on past
// the library's limit.
struct StreamError {
  bool after_head = false;
  std::string message;  // the transfer library's message, or why a redirect was refused
  bool refused = false;
  bool endless_redirects = false;
};

class Client {
 public:
  // Building the client is not expected to fail; a failure is fatal at
  // start-up and reported by the caller. The transfer library is set up at
  // the first request: a failure there fails that request ("cannot create a
  // transfer handle").
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  virtual ~Client() = default;

  // One GET of a whole (small) body within `timeout` (connecting, head and
  // body), of at most `max_body` bytes. Any status is an answer. The error
  // text is the transfer library's message, or "the answer is larger than
  // {max_body} bytes" as soon as the announced length or the bytes received
  // pass the limit (nothing more is read).
  virtual Result<Response> get(const std::string& url, std::chrono::milliseconds timeout,
                               std::size_t max_body) const = 0;

  // One HEAD request within `timeout`; any status is an answer.
  virtual Result<ResponseHead> head(const std::string& url,
                                    std::chrono::milliseconds timeout) const = 0;
  // The same, ended early (error "cancelled") as soon as `abort_when`, polled
  // while the request runs (also while the server has not answered), returns
  // true. A client that cannot poll answers as `head` does.
  virtual Result<ResponseHead> head_cancellable(const std::string& url, std::chrono::milliseconds timeout,
                                                const std::function<bool()>& abort_when) const {
    (void)abort_when;
    return head(url, timeout);
  }

  // One GET whose answer is handed to `sink` as it arrives.
  virtual Result<StreamEnd, StreamError> stream(const StreamRequest& request,
                                                BodySink& sink) const = 0;

  // Makes every request running now ask its `abort_when` at once, also one
  // that waits for a server that sends nothing: a cancel set just before is
  // seen now, not at the next periodic poll (within a second). Safe from
  // any thread; never blocks on the network.
  virtual void wake() const {}
};

}  // namespace veltrane::installer::http
