#pragma once
// A scripted stand-in for the daemon's control socket, for tests.
//
// Listens on a Unix stream socket and serves one connection at a time, in
// order. For each connection it takes the next scripted step: read the whole
// request (the head up to the blank line, then `content-length` bytes of
// body when the head announces them) and write the step's reply bytes
// verbatim, then close; or read a few bytes and hang up without reading the
// rest. It records the bytes it received on every connection, so a test can
// compare the request text byte for byte, or prove that nothing was sent.
//
// Header-only so that other test binaries can include it as it is.
//
//   ScriptedSocketServer server(dir + "/runtime.sock");
//   server.reply(http_reply(200, R"({"ok":true})"));
//   ... run the client ...
//   EXPECT_EQ(server.requests().at(0), "GET /admin/status HTTP/1.1\r\n...");
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::testing {

// A reply with the given status word and body:
// "HTTP/1.1 {status} {reason}\r\ncontent-type: application/json\r\n\r\n{body}".
inline std::string http_reply(std::string_view status, std::string_view body,
                              std::string_view reason = "X") {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += ' ';
  out += reason;
  out += "\r\ncontent-type: application/json\r\n\r\n";
  out += body;
  return out;
}
inline std::string http_reply(int status, std::string_view body) {
  return http_reply(std::to_string(status), body);
}

// A fresh directory for sockets, under the test's private temporary folder
// when there is one. Unix socket paths must stay short (108 bytes).
inline std::string make_socket_dir() {
  const char* base = std::getenv("VELTRANE_TEST_TMP");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/sock.XXXXXX";
  if (templ.size() > 80) templ = "/tmp/sock.XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

class ScriptedSocketServer {
 public:
  // What the server does with one connection.
  struct Step {
    enum class Kind { Reply, HangUpAfter };
    Kind kind = Kind::Reply;
    std::string reply;           // Reply: written whole after the request was read
    std::size_t read_bytes = 0;  // HangUpAfter: bytes read before closing
  };

  explicit ScriptedSocketServer(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
    path_.copy(addr.sun_path, path_.size());
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen failed on " + path_);
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("pipe failed");
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedSocketServer() {
    const char byte = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
  }

  ScriptedSocketServer(const ScriptedSocketServer&) = delete;
  ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

  const std::string& path() const { return path_; }

  void push(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  // The next connection gets these bytes as its reply.
  void reply(std::string bytes) { push(Step{Step::Kind::Reply, std::move(bytes), 0}); }
  // The next connection is closed after `n` bytes of its request were read.
  void hang_up_after(std::size_t n) { push(Step{Step::Kind::HangUpAfter, {}, n}); }
  // What every connection gets once the scripted steps are used up (by
  // default a 500 reply with the error "unscripted request").
  void reply_otherwise(std::string bytes) {
    std::lock_guard lock(mutex_);
    otherwise_ = std::move(bytes);
  }

  // The bytes received on each connection served so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A client that stalls must not hang the test forever.
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
      handle(fd);
      ::close(fd);
    }
  }

  Step next_step() {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return Step{Step::Kind::Reply, otherwise_, 0};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

  void record(std::string bytes) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(bytes));
  }

  void handle(int fd) {
    Step step = next_step();
    if (step.kind == Step::Kind::HangUpAfter) {
      std::string got(step.read_bytes, '\0');
      std::size_t have = 0;
      while (have < got.size()) {
        const ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      got.resize(have);
      record(std::move(got));
      return;
    }
    record(read_request(fd));
    write_all(fd, step.reply);
  }

  // The head up to the blank line, then the body its content-length names.
  static std::string read_request(int fd) {
    std::string got;
    std::size_t need = std::string::npos;
    char buf[4096];
    while (need == std::string::npos || got.size() < need) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (need == std::string::npos) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) need = end + 4 + content_length(got.substr(0, end));
      }
    }
    return got;
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower;
    for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string key = "\r\ncontent-length:";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + key.size(), nullptr, 10));
  }

  static void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::string otherwise_ = http_reply(500, R"({"error":"unscripted request"})");
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace veltrane::testing
