#pragma once
// Helpers for the engine tests: an event sink that records, small manifests
// whose every path lies in the test's sandbox, engines built without their
// tick, and a one-route loopback HTTP server for the feed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_env.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::testing {

// Records every event; safe from any thread.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  void emit(std::string_view name, const json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    }
    changed_.notify_all();
  }

  std::vector<Event> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits (at most `limit`, a safety net) until `count` events of `name`
  // arrived.
  bool wait_for(std::string_view name, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

// A sink that throws on every event.
class ThrowingSink : public EventSink {
 public:
  void emit(std::string_view, const json&) override { throw std::runtime_error("sink broke"); }
};

// A manifest text with the given components (a JSON array text) and extra
// root members (text starting with a comma, or empty).
inline std::string manifest_text(const std::string& components, const std::string& extra = "",
                                 const std::string& platform_id = "dgx", int schema = 1,
                                 const std::string& release = "2026.1") {
  return R"({"schema":)" + std::to_string(schema) + R"(,"release":")" + release +
         R"(","platform":{"id":")" + platform_id +
         R"(","name":"DGX","os":"linux","channel":"DGX"},)"
         R"("remote":{"base":"http://127.0.0.1:9/feed","timeoutMs":1500},)"
         R"("components":)" +
         components + extra + "}";
}

inline Manifest parse_or_fail(const std::string& text) {
  auto m = manifest::parse_manifest(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().to_string());
  return m ? std::move(*m) : Manifest{};
}

// An engine for tests: no tick task unless asked, sandboxed folders.
inline std::shared_ptr<Engine> test_engine(Manifest m, const std::filesystem::path& payload_dir,
                                           std::shared_ptr<EventSink> sink,
                                           EngineOptions options = {}) {
  options.start_tick = false;
  return engine::new_engine(std::move(m), Payload::directory(payload_dir), std::move(sink), false,
                            std::move(options));
}

// A loopback HTTP server that answers every request with what `answer`
// returns for the request line and headers; one connection at a time, one
// request per connection.
class FeedServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before anything is sent
    std::uint64_t pad = 0;               // blanks sent after the body
    bool omit_length = false;            // no Content-Length: the body ends at the close
  };
  using Handler = std::function<Reply(const std::string& request)>;

  explicit FeedServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FeedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_.load(); }
  // Body bytes sent so far, over all answers.
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(request.substr(0, request.find("\r\n")));
    }
    const Reply reply = handler_(request);
    if (reply.delay.count() > 0) {
      // Sleep in small steps so that the server can stop meanwhile.
      const auto until = std::chrono::steady_clock::now() + reply.delay;
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const bool head = request.rfind("HEAD ", 0) == 0;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    if (!reply.omit_length) {
      out += "Content-Length: " + std::to_string(reply.body.size() + reply.pad) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all(client, out)) return;
    if (head || !send_all(client, reply.body)) return;
    bytes_sent_ += reply.body.size();
    const std::string blanks(64 * 1024, ' ');
    for (std::uint64_t left = reply.pad; left > 0 && !stopping_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, blanks.size()));
      if (!send_all(client, std::string_view(blanks).substr(0, n))) return;
      bytes_sent_ += n;
      left -= n;
    }
  }

  static bool send_all(int client, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace veltrane::installer::testing
