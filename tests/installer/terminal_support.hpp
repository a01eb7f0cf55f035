#pragma once
// Support for the tests of the terminal installer run as a whole program: a
// loopback HTTP server with fixed routes (the installer feed with its live
// manifest and artifacts, or the daemon's health and job addresses), and
// listings that show a folder was left alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"

namespace veltrane::installer::testing {

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Listens on 127.0.0.1 on a port of the system's choosing; one thread per
// connection, one request per connection. Unknown paths get 404. A route
// may send its body slowly (bytes per second), so that a run lasts a while.
class RouteServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::uint64_t bytes_per_second = 0;  // 0: at once
  };

  RouteServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("route server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RouteServer() { stop(); }
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // The next `count` GET requests for `path` get 503 and no body; HEAD
  // answers as the route says.
  void fail_gets(const std::string& path, int count) {
    std::lock_guard lock(mutex_);
    failing_gets_[path] = count;
  }

  std::vector<SeenRequest> requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<SeenRequest> out;
    for (const auto& r : seen_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::vector<SeenRequest> all_requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits (at most `limit`, a safety net) until a request of `method` for
  // `path` has arrived.
  bool wait_request(const std::string& path, const std::string& method,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return std::any_of(seen_.begin(), seen_.end(), [&](const SeenRequest& r) {
        return r.path == path && r.method == method;
      });
    });
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    cv_.notify_all();
    for (auto& t : workers) t.join();
  }

 private:
  static constexpr std::size_t kMaxHead = 64 * 1024;
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] {
        serve(fd);
        std::lock_guard inner(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
      });
    }
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[8192];
    std::size_t end = std::string::npos;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead) return;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    const std::string head = buffer.substr(0, end);
    std::string rest = buffer.substr(end + 4);
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end;
    while (pos != std::string::npos && pos < head.size()) {
      const auto next = head.find("\r\n", pos + 2);
      const std::string h =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const auto colon = h.find(':');
      if (colon != std::string::npos) req.headers[lower(h.substr(0, colon))] = trim(h.substr(colon + 1));
      pos = next;
    }
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      length = std::min<std::size_t>(std::stoull(it->second), kMaxBody);
    }
    while (rest.size() < length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      rest.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = rest.substr(0, length);

    Route route;
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(req);
      if (auto it = routes_.find(req.path); it != routes_.end()) {
        route = it->second;
        known = true;
      }
      if (auto it = failing_gets_.find(req.path);
          known && req.method == "GET" && it != failing_gets_.end() && it->second > 0) {
        --it->second;
        route = Route{503, "", "text/plain", 0};
      }
    }
    cv_.notify_all();
    if (!known) route = Route{404, "not found", "text/plain", 0};

    std::string out = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Type: " +
                      route.content_type + "\r\nContent-Length: " +
                      std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, out) || req.method == "HEAD") return;
    if (route.bytes_per_second == 0) {
      send_all(fd, route.body);
      return;
    }
    // Ten chunks a second.
    const std::size_t chunk_size = std::max<std::size_t>(1, route.bytes_per_second / 10);
    for (std::size_t at = 0; at < route.body.size() && !stopping_; at += chunk_size) {
      if (!send_all(fd, route.body.substr(at, chunk_size))) return;
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_.load(); });
    }
  }

  static bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> failing_gets_;
  std::vector<SeenRequest> seen_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

// Every entry below `root` with its type and size, sorted; nothing when
// `root` does not exist. Two equal listings mean nothing was created,
// removed or resized there.
inline std::optional<std::vector<std::string>> listing(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return std::nullopt;
  std::vector<std::string> out;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    std::string entry = it->path().lexically_relative(root).string();
    if (fs::is_directory(st)) {
      entry += "/";
    } else if (fs::is_regular_file(st)) {
      entry += " " + std::to_string(it->file_size(ec));
    }
    out.push_back(entry);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The SHA-256 of `bytes`, in the form a manifest gives it.
inline std::string sha256_of(const std::string& bytes) {
  TempDir t;
  write_text(t / "blob", bytes);
  JobProgress progress;
  auto digest = fetch::hash_file(t / "blob", progress);
  if (!digest) throw std::runtime_error("sha256_of: cannot hash a temporary file");
  return *digest;
}

// Recognisable file contents of `size` bytes.
inline std::string contents(const std::string& tag, std::size_t size) {
  std::string out;
  while (out.size() < size) out += tag + " " + std::to_string(out.size()) + "\n";
  out.resize(size);
  return out;
}

// Polls `done` every 20 ms until it holds or `limit` passes.
inline bool wait_until_true(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Kills and reaps a program under test on any way out of a test before it
// was reaped.
struct ReapOnExit {
  veltrane::process::Child& child;
  ~ReapOnExit() {
    if (!child.reaped()) child.kill_and_reap();
  }
};

}  // namespace veltrane::installer::testing
