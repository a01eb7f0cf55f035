// Forwarding to a daemon that sends endless bodies, to many clients at once
// (anyone on the network may ask for "/exposure/" paths): what the bridge
// holds stays small whatever the daemon sends, each endless body is cut off
// at the size limit, and the page and the daemon's other files still load.
//
// Each test runs in a process of its own (CTest runs them one by one), so
// the memory it measures is the bridge's and the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/page.hpp"
#include "mobile/routing.hpp"

namespace {

using namespace std::chrono_literals;
using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::BridgeFixture;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kSmallFile = "/exposure/field3d.css";
constexpr const char* kSmallBody = ".field{display:block}\n";

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) {
      std::istringstream rest(line.substr(key.size() + 1));
      std::size_t kib = 0;
      rest >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The bytes this process has allocated and not freed, in every arena.
std::size_t allocated_bytes() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request; the whole answer (until the bridge ends the connection).
std::string fetch(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A stand-in for the daemon: every "/exposure/" path but one answers with
// an endless chunked body (64 KiB chunks, as fast as they are taken), the
// one a small file; a thread per connection.
class EndlessUpstream {
 public:
  EndlessUpstream() : chunk_("10000\r\n" + std::string(64 * 1024, 'e') + "\r\n") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~EndlessUpstream() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Endless bodies whose connection the bridge has ended.
  std::size_t ended() const { return ended_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) connections_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (request.starts_with(std::string("GET ") + kSmallFile + " ")) {
      const std::string body = kSmallBody;
      send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
      ::close(c);
      return;
    }
    if (send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) {
      while (!stop_ && send_all(c, chunk_)) {
      }
    }
    if (!stop_) ++ended_;
    ::close(c);
  }

  bool send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) {
        if (stop_) return false;
        continue;
      }
      const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::string chunk_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> ended_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// Clients that each ask for an endless body and read it at a steady pace
// (256 KiB every 20 ms), keeping only its first bytes and a count.
class SteadyReaders {
 public:
  struct Client {
    int fd = -1;
    std::string start;  // the first 4 KiB
    std::size_t got = 0;
    bool ended = false;
  };

  SteadyReaders(std::uint16_t port, int count)
      : clients_(static_cast<std::size_t>(count)), progress_(static_cast<std::size_t>(count)) {
    for (int i = 0; i < count; ++i) {
      auto& c = clients_[static_cast<std::size_t>(i)];
      c.fd = connect_to(port);
      const std::string request = "GET /exposure/endless-" + std::to_string(i) + ".bin HTTP/1.1\r\n\r\n";
      if (c.fd >= 0) ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~SteadyReaders() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  // How many have ended, and how many have at least `bytes` so far.
  std::size_t ended() const { return ended_; }
  std::size_t with_at_least(std::size_t bytes) const {
    std::size_t n = 0;
    for (const auto& got : progress_) n += got.load() >= bytes ? 1 : 0;
    return n;
  }
  // Once all have ended (the thread has stopped touching them).
  const std::vector<Client>& clients() const { return clients_; }

 private:
  void loop() {
    std::vector<char> buf(256 * 1024);
    while (!stop_ && ended_ < clients_.size()) {
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        auto& c = clients_[i];
        if (c.ended) continue;
        const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
          const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), 4096 - std::min<std::size_t>(c.start.size(), 4096));
          c.start.append(buf.data(), take);
          c.got += static_cast<std::size_t>(n);
          progress_[i] = c.got;
        } else if (n == 0 || errno != EAGAIN) {
          c.ended = true;
          ++ended_;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::vector<Client> clients_;
  std::vector<std::atomic<std::size_t>> progress_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> ended_{0};
  std::thread thread_;
};

TEST(Forwarding, SixteenEndlessBodiesAtOnceHoldLittleAndThePageStillLoads) {
  EndlessUpstream daemon;
  auto options = BridgeFixture::loopback_options();
  options.upstream_base = daemon.base();
  // A lower limit than the program's 64 MiB, so the cut-off comes within
  // seconds; what the bridge holds does not depend on it.
  options.max_upstream_body = 16 * kMiB;
  BridgeFixture bridge(options);
  const std::string small_answer = relay_head(200, "text/css", std::string(kSmallBody).size()) + kSmallBody;
  const std::string page = page_head(built_in_page().size()) + std::string(built_in_page());
  ASSERT_EQ(fetch(bridge.port(), std::string("GET ") + kSmallFile + " HTTP/1.1\r\n\r\n"), small_answer);

  // The peak from here on (where the system lets it be reset).
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t peak_before = std::max(status_bytes("VmRSS"), status_bytes("VmHWM"));
  const std::size_t held_before = allocated_bytes();
  constexpr int kClients = 16;
  {
    SteadyReaders readers(bridge.port(), kClients);
    // Every body is under way.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (readers.with_at_least(1) < kClients && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(readers.with_at_least(1), static_cast<std::size_t>(kClients));
    // A phone loads the page and the daemon's other files meanwhile.
    EXPECT_EQ(fetch(bridge.port(), "GET /m?code=RT-AAAA-BBBB-CCCC HTTP/1.1\r\n\r\n"), page);
    EXPECT_EQ(fetch(bridge.port(), std::string("GET ") + kSmallFile + " HTTP/1.1\r\n\r\n"), small_answer);
    // Each endless body is cut off at the limit.
    const auto end_by = std::chrono::steady_clock::now() + 60s;
    while (readers.ended() < kClients && std::chrono::steady_clock::now() < end_by) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(readers.ended(), static_cast<std::size_t>(kClients));
    const std::string head = relay_chunked_head(200, "application/octet-stream");
    for (const auto& c : readers.clients()) {
      EXPECT_TRUE(c.start.starts_with(head)) << c.start.substr(0, 200);
      EXPECT_GE(c.got, 8 * kMiB);
      EXPECT_LE(c.got, 16 * kMiB + 4096 + 64 * 1024);
    }
  }
  EXPECT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (daemon.ended() < kClients && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return daemon.ended() == kClients;
  }()) << "the bridge still holds " << kClients - daemon.ended() << " of the daemon's connections";
  // Sixteen bodies of 16 MiB went through; the bridge never held more than
  // a little of each.
  const std::size_t peak = status_bytes("VmHWM");
  EXPECT_LT(peak, peak_before + 48 * kMiB) << "peak " << (peak - peak_before) / kMiB << " MiB above the start";
  EXPECT_LT(allocated_bytes(), held_before + 4 * kMiB) << (allocated_bytes() - held_before) / kMiB << " MiB more";
  EXPECT_EQ(fetch(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page);
}

}  // namespace
