#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a port of the system's choosing) for
// the download tests. Each path has a scripted reply: status, headers, a
// body sent in chunks of a given size, with or without Content-Length, and
// optionally a stall after some bytes or before the head (held until
// release_stall() or stop).
// Every request head is recorded, and connections are counted.
//
// One thread per connection; the destructor closes everything and joins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane::runtime::testing {

struct Reply {
  Reply() = default;
  Reply(int s, std::vector<std::pair<std::string, std::string>> h, std::string b)
      : status(s), headers(std::move(h)), body(std::move(b)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_length = true;                   // Content-Length, else the body ends with the connection
  std::size_t chunk = 64 * 1024;             // bytes per write
  std::optional<std::size_t> stall_after;    // stop after this many body bytes until released
  std::optional<std::size_t> close_after;    // close the connection after this many body bytes
  bool hold_head = false;                    // read the request, answer nothing until released
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void reply(const std::string& path, Reply r) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(r);
  }
  // Blocks until a reply has stalled (true) or `ms` passed (false).
  bool wait_stalled(int ms = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stalled_ > 0; });
  }
  void release_stall() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  int connections() const { return connections_.load(); }

  void stop() {
    if (stopped_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      cv_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (int c : clients_) ::shutdown(c, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    std::lock_guard lock(mutex_);
    for (int c : clients_) ::close(c);
    clients_.clear();
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0 || stopped_) return;
      if (!(p.revents & POLLIN)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopped_) return;
        continue;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      clients_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  bool send_all(int c, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve(int c) {
    std::string buf;
    char tmp[8192];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      const std::string head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      Reply r;
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
        auto it = replies_.find(path);
        if (it != replies_.end()) {
          r = it->second;
        } else {
          r.status = 404;
          r.body = "missing";
        }
      }
      if (r.hold_head) {  // counts as a stall; the connection closes when released
        std::unique_lock lock(mutex_);
        ++stalled_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        ::shutdown(c, SHUT_RDWR);
        return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
      for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      if (r.send_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      else out += "Connection: close\r\n";
      out += "\r\n";
      if (!send_all(c, out.data(), out.size())) return;
      std::size_t sent = 0;
      while (sent < r.body.size()) {
        if (r.stall_after && sent >= *r.stall_after) {
          std::unique_lock lock(mutex_);
          ++stalled_;
          cv_.notify_all();
          cv_.wait(lock, [&] { return released_; });
          r.stall_after.reset();
        }
        if (r.close_after && sent >= *r.close_after) {
          ::shutdown(c, SHUT_RDWR);
          return;
        }
        std::size_t n = std::min(r.chunk, r.body.size() - sent);
        if (r.stall_after) n = std::min(n, *r.stall_after - sent);
        if (r.close_after) n = std::min(n, *r.close_after - sent);
        if (!send_all(c, r.body.data() + sent, n)) return;
        sent += n;
      }
      if (!r.send_length) {
        ::shutdown(c, SHUT_WR);
        return;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> heads_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  int stalled_ = 0;
  bool released_ = false;
};

}  // namespace veltrane::runtime::testing
