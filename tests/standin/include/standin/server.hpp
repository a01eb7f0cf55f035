#pragma once
// One listening socket of the stand-in daemon, a thread per connection, one
// request per connection.
//
// Each connection: read one request (head up to its blank line, then as many
// body bytes as content-length says; no content-length means no body), log
// it, hand it to the handler, write the reply, close. The reply may be
// spoiled on purpose by the fault switch, so a client's failure paths can be
// driven against a real socket.
//
// The listener is a Unix socket (the control socket) or a TCP port on
// 127.0.0.1 (for the daemon's HTTP endpoints). All methods may be called
// from any thread; handlers run on the connection threads, several at once.
// Destroying the server (or `stop`) closes the listener, wakes every
// connection and joins all threads; a Unix socket file it created is removed.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "standin/http.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::standin {

struct UnixEndpoint {
  std::filesystem::path path;
};
// A port on 127.0.0.1; 0 picks a free one.
struct TcpEndpoint {
  std::uint16_t port = 0;
};
using Endpoint = std::variant<UnixEndpoint, TcpEndpoint>;

// How the next connections are treated. One switch at a time; it holds until
// changed. Except for Refuse, CloseUnread and HoldUnread the request is read,
// logged and handled (its change of state happens) before the reply is
// spoiled. A connection that is held (HoldUnread, Silent, StallAfterHead)
// stays open until the client closes it or the server stops.
enum class Fault {
  None,
  Refuse,          // the listener is closed: connect fails ("Connection refused");
                   // the socket file stays in place
  CloseUnread,     // accept, then close without reading the request
  HangUpMidReply,  // write the head and half of the body, then close
  NoBlankLine,     // write the status line and headers without the blank line, then close
  BadStatusLine,   // status line "HTTP/1.1 OK" (no number), the rest as usual
  SplitWrites,     // a correct reply, written a few bytes per write
  HoldUnread,      // accept, then read nothing and write nothing: the client's
                   // writes stall once the socket's buffers are full
  Silent,          // read the request, then write nothing
  StallAfterHead,  // write the head with its blank line, then nothing
  DripAfterHead,   // write the head, then the body one byte every `drip_interval`
};

std::string_view fault_name(Fault fault);

// The bytes written for a reply under a fault: nothing for Refuse,
// CloseUnread, HoldUnread and Silent, the head alone for StallAfterHead (a
// drip writes the whole reply, a byte at a time after the head).
std::string spoiled_reply(const Response& response, Fault fault);

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds read_timeout{30000};
  // The most bytes of a request head, not counting the blank line that ends
  // it; a longer head is answered 431.
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  // Called for every request read, on its connection thread, before the
  // handler runs.
  std::function<void(const Request&)> on_request;
  // Under DripAfterHead, the wait before each byte of the body.
  std::chrono::milliseconds drip_interval{100};
};

class Server {
 public:
  // Binds and listens, then accepts on a thread of its own. For a Unix
  // socket, a stale socket file (nobody answers on it) is replaced; a live
  // one, or a path that is not a socket, is an error.
  static Result<std::unique_ptr<Server>> start(Endpoint endpoint, Handler handler,
                                               ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop();

  // Socket path or "127.0.0.1:port".
  std::string address() const;
  // The bound TCP port (0 for a Unix socket).
  std::uint16_t port() const;

  // Switching to Refuse closes the listener; switching away from it listens
  // again on the same address. The error is the bind or listen failure.
  Result<void> set_fault(Fault fault);
  Fault fault() const;

  // Requests read so far, in the order they were read (complete requests
  // only), and the number of connections accepted.
  std::vector<Request> requests() const;
  std::size_t connections() const;
  // Connections accepted and not yet closed, now and at most at once since
  // the start or the last `clear_log`.
  std::size_t open_connections() const;
  std::size_t most_open_connections() const;
  void clear_log();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrane::standin
