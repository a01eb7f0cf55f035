// Forwarding to a daemon that sends endless bodies, to many clients at once
// (anyone on the network may ask for "/exposure/" paths): what the bridge
// holds stays small whatever the daemon sends, each endless body is cut off
// at the size limit, and the page and the daemon's other files still load.
//
// Each test runs in a process of its own (CTest runs them one by one), so
// the memory it measures is the bridge's and the test's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/page.hpp"
#include "mobile/routing.hpp"
#include "raw_phone.hpp"

namespace {

using namespace std::chrono_literals;
using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::allocated_bytes;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::connect_to;
using veltrane::runtime::mobile::testing::DaemonStandIn;
using veltrane::runtime::mobile::testing::fetch;
using veltrane::runtime::mobile::testing::status_bytes;
using veltrane::runtime::mobile::testing::wait_for;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kSmallFile = "/exposure/field3d.css";
constexpr const char* kSmallBody = ".field{display:block}\n";

// A stand-in for the daemon: every "/exposure/" path but one answers with
// an endless chunked body (64 KiB chunks, as fast as they are taken), the
// one a small file; a thread per connection.
class EndlessUpstream {
 public:
  std::string base() const { return daemon_.base(); }
  // Endless bodies whose connection the bridge has ended.
  std::size_t ended() const { return ended_; }

 private:
  void serve(int c) {
    const std::string request = DaemonStandIn::read_head(c);
    if (request.starts_with(std::string("GET ") + kSmallFile + " ")) {
      const std::string body = kSmallBody;
      daemon_.send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
      ::close(c);
      return;
    }
    if (daemon_.send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) {
      while (!daemon_.stopping() && daemon_.send_all(c, chunk_)) {
      }
    }
    if (!daemon_.stopping()) ++ended_;
    ::close(c);
  }

  const std::string chunk_ = "10000\r\n" + std::string(64 * 1024, 'e') + "\r\n";
  std::atomic<std::size_t> ended_{0};
  DaemonStandIn daemon_{[this](int c) { serve(c); }};  // last: its threads end first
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
    wait_for([&] { return readers.with_at_least(1) >= kClients; }, 20s);
    ASSERT_EQ(readers.with_at_least(1), static_cast<std::size_t>(kClients));
    // A phone loads the page and the daemon's other files meanwhile.
    EXPECT_EQ(fetch(bridge.port(), "GET /m?code=RT-AAAA-BBBB-CCCC HTTP/1.1\r\n\r\n"), page);
    EXPECT_EQ(fetch(bridge.port(), std::string("GET ") + kSmallFile + " HTTP/1.1\r\n\r\n"), small_answer);
    // Each endless body is cut off at the limit.
    wait_for([&] { return readers.ended() >= kClients; }, 60s);
    ASSERT_EQ(readers.ended(), static_cast<std::size_t>(kClients));
    const std::string head = relay_chunked_head(200, "application/octet-stream");
    for (const auto& c : readers.clients()) {
      EXPECT_TRUE(c.start.starts_with(head)) << c.start.substr(0, 200);
      EXPECT_GE(c.got, 8 * kMiB);
      EXPECT_LE(c.got, 16 * kMiB + 4096 + 64 * 1024);
    }
  }
  wait_for([&] { return daemon.ended() >= kClients; }, 10s);
  EXPECT_EQ(daemon.ended(), static_cast<std::size_t>(kClients))
      << "the bridge still holds " << kClients - daemon.ended() << " of the daemon's connections";
  // Sixteen bodies of 16 MiB went through; the bridge never held more than
  // a little of each.
  const std::size_t peak = status_bytes("VmHWM");
  EXPECT_LT(peak, peak_before + 48 * kMiB) << "peak " << (peak - peak_before) / kMiB << " MiB above the start";
  EXPECT_LT(allocated_bytes(), held_before + 4 * kMiB) << (allocated_bytes() - held_before) / kMiB << " MiB more";
  EXPECT_EQ(fetch(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page);
}

}  // namespace
