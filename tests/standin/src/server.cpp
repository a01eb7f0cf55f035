/*
 * Runs an HTTP/1.1 test server on a Unix socket or a loopback TCP port and can spoil its replies
 * on purpose. start creates the wake eventfd, binds the listener and starts an accept thread. Each
 * accepted connection gets its own thread, which reads one request, logs it, calls the handler and
 * writes one reply shaped by the Fault in force when it was accepted, then closes. Impl::mutex
 * guards the connection list, the request log, the counters and the fault. stop wakes the accept
 * loop through the eventfd, shuts down live connections, joins every thread and unlinks the socket
 * file only if it is still the one this server made.
 */
#include "standin/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "standin/errors.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::standin {

// Out-of-range values fall through the switch to "unknown".
std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::Refuse: return "refuse";
    case Fault::CloseUnread: return "close-unread";
    case Fault::HangUpMidReply: return "hang-up-mid-reply";
    case Fault::NoBlankLine: return "no-blank-line";
    case Fault::BadStatusLine: return "bad-status-line";
    case Fault::SplitWrites: return "split-writes";
    case Fault::HoldUnread: return "hold-unread";
    case Fault::Silent: return "silent";
    case Fault::StallAfterHead: return "stall-after-head";
    case Fault::DripAfterHead: return "drip-after-head";
  }
  return "unknown";
}

std::string spoiled_reply(const Response& response, Fault fault) {
  // These faults put no reply on the wire, so they yield an empty string.
  if (fault == Fault::Refuse || fault == Fault::CloseUnread || fault == Fault::HoldUnread || fault == Fault::Silent) {
    return {};
  }
  std::string bytes = reply_bytes(response);
  const auto blank = bytes.find("\r\n\r\n");
  // head_len includes the blank line; with no blank line the whole reply counts as head, so the
  // body-cutting faults leave it whole.
  const std::size_t head_len = blank == std::string::npos ? bytes.size() : blank + 4;
  switch (fault) {
    case Fault::HangUpMidReply:
      // Keeps the head and half the body, rounded down: a 9-byte body leaves 4.
      bytes.resize(head_len + (bytes.size() - head_len) / 2);
      break;
    case Fault::NoBlankLine:
      // Keep the CR LF that ends the last header; drop the one that makes
      // the blank line, and the body.
      bytes.resize(blank == std::string::npos ? bytes.size() : blank + 2);
      break;
    case Fault::BadStatusLine: {
      const auto eol = bytes.find("\r\n");
      // The first line is swapped for one with no status code; the rest of the reply is kept.
      bytes = "HTTP/1.1 OK" + (eol == std::string::npos ? std::string() : bytes.substr(eol));
      break;
    }
    case Fault::StallAfterHead:
      bytes.resize(head_len);
      break;
    // SplitWrites and DripAfterHead keep the bytes unchanged; serve alters how they are sent.
    default:
      break;
  }
  return bytes;
}

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Bytes per send under SplitWrites, so even the head arrives in many small pieces.
constexpr std::size_t kSplitWriteBytes = 5;

// False when the client went away (nothing to tell it).
bool send_all(int fd, std::string_view bytes, std::size_t chunk) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(chunk, bytes.size());
    const ssize_t sent = ::send(fd, bytes.data(), n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as the peer gone, the same as an error.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads into `buf` until the predicate holds. False on end of stream, error
// or time-out.
template <class Done>
bool read_until(int fd, std::string& buf, Done done) {
  char chunk[16384];
  // done is tested before each read, so nothing is read when buf already satisfies it; a
  // SO_RCVTIMEO time-out shows up as a failed recv.
  while (!done()) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until the client has gone (closed, or shut its writing side) or the
// server shut the connection down, at most `limit` (forever when negative).
// True when the connection has ended.
bool wait_for_hang_up(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLRDHUP, 0};
  for (;;) {
    const int n = ::poll(&p, 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    // A poll error also counts as ended; only a time-out (zero) returns false.
    return n != 0;
  }
}

// Kept in a std::list so the address handed to its thread stays valid while other entries are
// added and erased.
struct Connection {
  std::thread thread;
  int fd = -1;  // guarded by Impl::mutex; -1 once the thread closed it
  // Set by the connection's own thread when it is finished, so the accept loop can join it without
  // blocking.
  bool done = false;
};

}  // namespace

struct Server::Impl {
  Endpoint endpoint;
  Handler handler;
  ServerOptions options;

  mutable std::mutex mutex;
  UniqueFd listen_fd;
  UniqueFd wake_fd;  // an eventfd that ends the accept loop
  std::thread accept_thread;
  std::list<Connection> connections;
  std::vector<Request> log;
  // Connections accepted since start or the last clear_log.
  std::size_t accepted = 0;
  std::size_t open_now = 0;
  // Highest open_now seen over the same span.
  std::size_t most_open = 0;
  Fault fault = Fault::None;
  bool stopped = false;
  // Zero until the first TCP bind; kept afterwards so listening again after Refuse reuses the port
  // the kernel chose.
  std::uint16_t tcp_port = 0;
  std::optional<std::pair<dev_t, ino_t>> socket_file;  // the Unix socket file we made

  Result<void> listen();
  void start_accepting();
  void stop_accepting();
  void accept_loop();
  void serve(Connection* self, UniqueFd fd, Fault fault_at_accept);
  void remove_socket_file();
};

Result<void> Server::Impl::listen() {
  if (const auto* unix_ep = std::get_if<UnixEndpoint>(&endpoint)) {
    const std::string path = unix_ep->path.string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Rejects a path that leaves no room for the terminating zero in sun_path.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return Err{socket_path_unusable(path)};
    std::memcpy(addr.sun_path, path.data(), path.size());

    struct stat st{};
    // lstat does not follow a symlink at the path, and an existing socket is reused only when
    // nobody accepts a connection on it.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return Err{socket_path_not_socket(path)};
      UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return Err{socket_path_in_use(path)};
      }
      ::unlink(path.c_str());  // stale: nobody answers on it
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Err{listen_failed(path, last_sys_error())};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 128) != 0) {
      return Err{listen_failed(path, last_sys_error())};
    }
    // Records which file was bound so remove_socket_file can tell it from one created later at the
    // same path.
    if (::stat(path.c_str(), &st) == 0) socket_file = std::make_pair(st.st_dev, st.st_ino);
    listen_fd = std::move(fd);
    return ok();
  }

  const auto& tcp = std::get<TcpEndpoint>(endpoint);
  // A port chosen on an earlier listen wins over the configured one.
  const std::uint16_t port = tcp_port != 0 ? tcp_port : tcp.port;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (!fd) return Err{listen_failed(where, last_sys_error())};
  // SO_REUSEADDR lets the same port be bound again while connections from the previous listener
  // linger.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 128) != 0) {
    return Err{listen_failed(where, last_sys_error())};
  }
  // Reads back the bound port, which differs from the requested one when that was 0.
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  tcp_port = ntohs(addr.sin_port);
  listen_fd = std::move(fd);
  return ok();
}

void Server::Impl::start_accepting() { accept_thread = std::thread([this] { accept_loop(); }); }

// Called without the mutex held: the accept loop takes it.
void Server::Impl::stop_accepting() {
  // Does nothing when no accept thread runs, as after Refuse or a repeated stop.
  if (!accept_thread.joinable()) return;
  const std::uint64_t one = 1;
  // The eventfd write makes the loop's poll return; the read after the join empties its counter so
  // a later accept loop does not stop at once.
  [[maybe_unused]] const ssize_t w = ::write(wake_fd.get(), &one, sizeof one);
  accept_thread.join();
  std::uint64_t drained = 0;
  [[maybe_unused]] const ssize_t r = ::read(wake_fd.get(), &drained, sizeof drained);
}

void Server::Impl::accept_loop() {
  // The listening descriptor is read once; every path that closes it first stops and joins this
  // loop.
  const int lfd = listen_fd.get();
  for (;;) {
    pollfd fds[2] = {{lfd, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake-up wins over pending connections, so nothing is accepted once stopping starts.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd fd(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is ignored and the loop polls again.
    if (!fd) continue;

    std::lock_guard lock(mutex);
    // Join the threads of finished connections as we go.
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    ++accepted;
    most_open = std::max(most_open, ++open_now);
    Connection& conn = connections.emplace_back();
    conn.fd = fd.get();
    // The thread owns the descriptor; conn.fd only copies the number stop uses to shut it down.
    // The fault is copied now, so a later set_fault does not change a connection already accepted.
    conn.thread = std::thread([this, c = &conn, f = std::move(fd), flt = fault]() mutable {
      serve(c, std::move(f), flt);
    });
  }
}

void Server::Impl::serve(Connection* self, UniqueFd fd, Fault fault_at_accept) {
  // Clears self->fd under the mutex before closing, so stop never shuts down a descriptor number
  // the system has handed out again; each exit from serve calls this once.
  auto finish = [&] {
    std::lock_guard lock(mutex);
    self->fd = -1;
    fd.reset();
    self->done = true;
    --open_now;
  };
  // CloseUnread closes at once; HoldUnread keeps the connection open, reading nothing, until the
  // client leaves or stop shuts it down.
  if (fault_at_accept == Fault::CloseUnread) return finish();
  if (fault_at_accept == Fault::HoldUnread) {
    wait_for_hang_up(fd.get(), std::chrono::milliseconds(-1));
    return finish();
  }

  const auto ms = options.read_timeout.count();
  // A read_timeout of 1500 ms gives 1 s plus 500000 µs; 0 leaves reads without a time-out.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  std::string buf;
  std::size_t head_end = std::string::npos;
  const bool got_head = read_until(fd.get(), buf, [&] {
    head_end = buf.find(kHeadEnd);
    // A head at the bound is read whole, with the blank line that ends it.
    return head_end != std::string::npos || buf.size() >= options.max_head_bytes + kHeadEnd.size();
  });
  if (!got_head) return finish();
  // 431 when the bound was hit with no blank line, or the blank line lies past it: with
  // max_head_bytes 8192, a blank line starting at 8192 passes and one at 8193 does not.
  if (head_end == std::string::npos || head_end > options.max_head_bytes) {
    send_all(fd.get(), reply_bytes(error_reply(431, head_too_large())), SIZE_MAX);
    return finish();
  }

  auto head = parse_request_head(std::string_view(buf).substr(0, head_end));
  if (!head) {
    send_all(fd.get(), reply_bytes(error_reply(400, head.error())), SIZE_MAX);
    return finish();
  }
  // The declared length is checked before any body is read, so an oversized body is refused
  // unread.
  if (head->content_length > options.max_body_bytes) {
    send_all(fd.get(), reply_bytes(error_reply(413, body_too_large())), SIZE_MAX);
    return finish();
  }
  const std::size_t total = head_end + kHeadEnd.size() + head->content_length;
  // total counts the head, the blank line and the body; an early close or time-out drops the
  // request unlogged and unanswered.
  if (!read_until(fd.get(), buf, [&] { return buf.size() >= total; })) return finish();
  buf.resize(total);  // bytes after the body are not ours to read

  Request request;
  request.method = std::move(head->method);
  request.target = std::move(head->target);
  request.version = std::move(head->version);
  request.headers = std::move(head->headers);
  request.body = buf.substr(head_end + kHeadEnd.size());
  request.raw = std::move(buf);
  {
    std::lock_guard lock(mutex);
    // The log takes a copy before the handler runs, so it also holds requests whose handler threw.
    log.push_back(request);
  }
  // on_request and the handler run without the mutex held, so they may call the Server's
  // accessors.
  if (options.on_request) options.on_request(request);

  Response response;
  try {
    response = handler(request);
  } catch (const std::exception& e) {
    // A handler exception becomes a 500 reply.
    response = error_reply(500, handler_failed(e.what()));
  }
  if (response.stream) {
    // Each piece leaves at once, so the client sees the pieces as written.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int out = fd.get();
    // Streaming bypasses every reply fault; the writer returns false once the client has gone.
    response.stream([out](std::string_view bytes) { return send_all(out, bytes, SIZE_MAX); });
    return finish();
  }
  // The head leaves in one write, then the body follows one byte per drip_interval, stopping when
  // the client hangs up or a send fails.
  if (fault_at_accept == Fault::DripAfterHead) {
    const std::string bytes = reply_bytes(response);
    const auto blank = bytes.find(kHeadEnd);
    const std::size_t head_len = blank == std::string::npos ? bytes.size() : blank + kHeadEnd.size();
    bool open = send_all(fd.get(), std::string_view(bytes).substr(0, head_len), SIZE_MAX);
    for (std::size_t at = head_len; open && at < bytes.size(); ++at) {
      open = !wait_for_hang_up(fd.get(), options.drip_interval) && send_all(fd.get(), bytes.substr(at, 1), 1);
    }
    return finish();
  }
  const std::string bytes = spoiled_reply(response, fault_at_accept);
  const bool sent = send_all(fd.get(), bytes, fault_at_accept == Fault::SplitWrites ? kSplitWriteBytes : SIZE_MAX);
  // Silent and StallAfterHead then hold the connection open until the client leaves or stop shuts
  // it down.
  if (sent && (fault_at_accept == Fault::Silent || fault_at_accept == Fault::StallAfterHead)) {
    wait_for_hang_up(fd.get(), std::chrono::milliseconds(-1));
  }
  finish();
}

void Server::Impl::remove_socket_file() {
  if (!socket_file) return;
  const auto& path = std::get<UnixEndpoint>(endpoint).path;
  struct stat st{};
  // Unlinks only when device and inode still match, leaving alone any file that has since replaced
  // ours at the path.
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == socket_file->first && st.st_ino == socket_file->second) {
    ::unlink(path.c_str());
  }
  socket_file.reset();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(Endpoint endpoint, Handler handler, ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->endpoint = std::move(endpoint);
  impl->handler = std::move(handler);
  impl->options = std::move(options);
  // The eventfd must exist before the accept thread starts, since the loop polls it.
  impl->wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake_fd) return Err{listen_failed("eventfd", last_sys_error())};
  if (auto listening = impl->listen(); !listening) return Err{listening.error()};
  impl->start_accepting();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // stopped makes the shutdown run once, whether from the destructor or an explicit call.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Called outside the lock, since the accept loop takes the mutex.
  impl_->stop_accepting();
  std::list<Connection> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // For a Unix endpoint the socket file stays until remove_socket_file runs below.
    impl_->listen_fd.reset();
    // Wake every connection still reading or writing; each then closes its
    // own descriptor.
    for (auto& c : impl_->connections) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    // Threads are joined after the lock is released, because each thread's finish takes the mutex.
    connections.splice(connections.end(), impl_->connections);
  }
  for (auto& c : connections) c.thread.join();
  impl_->remove_socket_file();
}

std::string Server::address() const {
  // A Unix address is fixed at start and needs no lock.
  if (const auto* unix_ep = std::get_if<UnixEndpoint>(&impl_->endpoint)) return unix_ep->path.string();
  std::lock_guard lock(impl_->mutex);
  return "127.0.0.1:" + std::to_string(impl_->tcp_port);
}

std::uint16_t Server::port() const {
  std::lock_guard lock(impl_->mutex);
  // Zero for a Unix endpoint, which never sets tcp_port.
  return impl_->tcp_port;
}

Result<void> Server::set_fault(Fault fault) {
  Fault previous;
  {
    std::lock_guard lock(impl_->mutex);
    // After stop, any fault is ignored and reported as success.
    if (impl_->stopped) return ok();
    previous = std::exchange(impl_->fault, fault);
  }
  // Entering Refuse stops accepting and closes the listener, so new connects are refused while
  // open connections carry on.
  if (fault == Fault::Refuse && previous != Fault::Refuse) {
    impl_->stop_accepting();
    std::lock_guard lock(impl_->mutex);
    impl_->listen_fd.reset();  // the socket file stays: connecting to it is refused
  } else if (fault != Fault::Refuse && previous == Fault::Refuse) {
    std::lock_guard lock(impl_->mutex);
    // Leaving Refuse listens again on the same path or port (for a Unix path, listen finds the old
    // file unanswered and unlinks it); on failure the fault returns to Refuse and the error is
    // passed back.
    if (auto listening = impl_->listen(); !listening) {
      impl_->fault = Fault::Refuse;
      return listening;
    }
    impl_->start_accepting();
  }
  // Changes between faults other than Refuse only alter what later accepted connections get.
  return ok();
}

Fault Server::fault() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fault;
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t Server::connections() const {
  std::lock_guard lock(impl_->mutex);
  // Counts accepted connections, not open ones, and restarts from zero on clear_log.
  return impl_->accepted;
}

std::size_t Server::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open_now;
}

std::size_t Server::most_open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->most_open;
}

void Server::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  impl_->accepted = 0;
  // The peak restarts from the connections open now, not from zero.
  impl_->most_open = impl_->open_now;
}

}  // namespace veltrane::standin
