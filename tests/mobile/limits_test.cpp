// The bridge against hostile and careless peers: clients that end their
// stream first, connect-and-close storms, one address holding idle sockets
// while a phone from another address loads the page and pairs, and clients
// that never read their answers.
//
// Each test runs again in a network namespace of its own with only loopback
// up (so 127.0.0.2 is a second peer address), in a process of its own, so
// that the descriptors and memory it measures are the bridge's alone.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.hpp"
#include "mobile/page.hpp"
#include "mobile/registry.hpp"
#include "mobile/routing.hpp"
#include "raw_phone.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace std::chrono_literals;
using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::allocated_bytes;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::client_frame;
using veltrane::runtime::mobile::testing::connect_to;
using veltrane::runtime::mobile::testing::DaemonStandIn;
using veltrane::runtime::mobile::testing::fetch;
using veltrane::runtime::mobile::testing::LinkReader;
using veltrane::runtime::mobile::testing::RawPhone;
using veltrane::runtime::mobile::testing::read_to_end;
using veltrane::runtime::mobile::testing::server_frame;
using veltrane::runtime::mobile::testing::status_bytes;
using veltrane::runtime::mobile::testing::wait_for;

constexpr const char* kInsideVariable = "VELTRANE_BRIDGE_OWN_NETWORK";

struct NamespaceRun {
  bool skipped = false;
  std::string why;
  veltrane::process::RunOutput output;
};

// In the test's own process: runs the current test again in a network
// namespace of its own and reports how it went (its failures are this
// test's). Inside that namespace: nothing, and the test goes on.
std::optional<NamespaceRun> run_in_own_network() {
  if (std::getenv(kInsideVariable)) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  veltrane::process::SpawnOptions o;
  o.argv = {"unshare", "--map-root-user", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
            std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
  o.env_set = {{kInsideVariable, "1"}};
  NamespaceRun run;
  auto out = veltrane::process::run(o, std::chrono::seconds(80));
  if (!out) {
    ADD_FAILURE() << out.error();
    return run;
  }
  run.output = *out;
  if (out->out.find("[ RUN      ]") == std::string::npos) {
    run.skipped = true;
    run.why = "no network namespace here: " + out->err;
    return run;
  }
  EXPECT_EQ(out->status.code, 0) << out->out << out->err;
  return run;
}

std::string page_answer() { return page_head(built_in_page().size()) + std::string(built_in_page()); }

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

constexpr std::size_t kMiB = 1024 * 1024;

// A command of `kind` from a paired `phone` is heard: the bridge acknowledges
// it.
void expect_acknowledged(RawPhone& phone, const std::string& kind) {
  ASSERT_TRUE(phone.send_text(R"({"type":")" + kind + R"("})"));
  const auto ack = phone.read_frame();
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->payload, R"({"kind":")" + kind + R"(","type":"ack"})");
}

// Sockets that connect and say nothing, from one address or one each from
// many; whichever the bridge closes is opened again `again` later.
class IdleSockets {
 public:
  // A socket closed by the bridge within `refused_within` of its connect
  // counts as refused, a later close as timed out.
  IdleSockets(const char* from, std::uint16_t port, std::size_t count, std::chrono::milliseconds refused_within)
      : IdleSockets(std::vector<std::string>(count, from), port, refused_within, 200ms) {}
  IdleSockets(std::vector<std::string> from, std::uint16_t port, std::chrono::milliseconds refused_within,
              std::chrono::milliseconds again)
      : refused_within_(refused_within), again_(again) {
    thread_ = std::thread([this, from = std::move(from), port] { loop(from, port); });
  }
  ~IdleSockets() {
    stop_ = true;
    thread_.join();
  }
  std::size_t refused() const { return refused_; }
  std::size_t timed_out() const { return timed_out_; }
  // Sockets the bridge closed so far, however soon.
  std::size_t closed() const { return refused_ + timed_out_; }
  // Connections made so far.
  std::size_t opened() const { return opened_; }

 private:
  struct Socket {
    int fd = -1;
    std::chrono::steady_clock::time_point since;
  };

  void loop(const std::vector<std::string>& from, std::uint16_t port) {
    std::vector<Socket> sockets(from.size());
    const auto start = std::chrono::steady_clock::now() - again_;
    for (auto& s : sockets) s.since = start;
    auto last_batch = std::chrono::steady_clock::now() - 1s;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      // At most 64 connects every 20 ms: faster than the bridge accepts, they
      // would fill its listening queue, and each further one would wait a
      // second for the system to try again.
      std::size_t connects = now - last_batch >= 20ms ? 64 : 0;
      if (connects > 0) last_batch = now;
      for (std::size_t i = 0; i < sockets.size() && !stop_ && connects > 0; ++i) {
        auto& s = sockets[i];
        if (s.fd < 0 && now - s.since >= again_) {
          --connects;
          s.fd = connect_to(port, from[i]);
          s.since = std::chrono::steady_clock::now();
          if (s.fd >= 0) ++opened_;
        }
      }
      std::vector<pollfd> polls;
      for (auto& s : sockets) polls.push_back(pollfd{s.fd, POLLIN, 0});
      if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        auto& s = sockets[i];
        if (s.fd < 0 || polls[i].revents == 0) continue;
        char buf[256];
        if (::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        const auto held = std::chrono::steady_clock::now() - s.since;
        ++(held < refused_within_ ? refused_ : timed_out_);
        ::close(s.fd);
        s = Socket{-1, std::chrono::steady_clock::now()};
      }
    }
    for (auto& s : sockets) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }

  const std::chrono::milliseconds refused_within_;
  const std::chrono::milliseconds again_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> refused_{0};
  std::atomic<std::size_t> timed_out_{0};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// `n` distinct loopback addresses, 127.<second>.x.y, as peers of their own.
std::vector<std::string> loopback_addresses(std::size_t n, int second) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back("127." + std::to_string(second) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  }
  return out;
}

// Raises this process's soft limit of open files to at least `n` (within
// the hard limit); whether it now allows `n`.
bool allow_descriptors(rlim_t n) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= n) return true;
  limit.rlim_cur = std::min(n, limit.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= n;
}

// A stand-in for the daemon that answers every request with one body, from
// a single copy of it, on a thread per connection.
class OneBodyUpstream {
 public:
  explicit OneBodyUpstream(std::size_t size) : body_(size, 'e') {}
  std::string base() const { return daemon_.base(); }
  std::size_t served() const { return served_; }
  // Connections that have ended, served or not.
  std::size_t ended() const { return ended_; }

 private:
  void serve(int c) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\n\r\n";
    DaemonStandIn::read_head(c);
    if (daemon_.send_all(c, head) && daemon_.send_all(c, body_)) ++served_;
    ::close(c);
    ++ended_;
  }

  const std::string body_;
  std::atomic<std::size_t> served_{0};
  std::atomic<std::size_t> ended_{0};
  DaemonStandIn daemon_{[this](int c) { serve(c); }};  // last: its threads end first
};

TEST(OwnNetwork, AClientThatEndsItsStreamFirstGetsThePage) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  BridgeFixture bridge;
  // The end of the stream with nothing before it, arriving before or while
  // the bridge waits for the first bytes; and a whole request, then the end.
  const struct {
    std::string request;
    std::chrono::milliseconds pause;
  } rows[] = {
      {"", 0ms},
      {"", 300ms},
      {"GET /m HTTP/1.1\r\nHost: x\r\n\r\n", 0ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request + " after " + std::to_string(row.pause.count()) + " ms");
    const int fd = connect_to(bridge.port(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(row.pause);
    ::send(fd, row.request.data(), row.request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_end(fd), page_answer());
    ::close(fd);
  }
}

TEST(OwnNetwork, ConnectAndCloseLeavesNoDescriptorBehind) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  auto options = BridgeFixture::loopback_options();
  // One address may use every place here, so the cycles take the page route
  // rather than a refusal at the door.
  options.max_unpaired_per_address = options.max_connections;
  BridgeFixture bridge(options);
  ASSERT_EQ(fetch(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer());
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_to(bridge.port(), "127.0.0.1");
    ASSERT_GE(fd, 0) << "cycle " << i;
    ::close(fd);
  }
  EXPECT_TRUE(wait_for([&] { return open_descriptors() <= before; }, 20s))
      << open_descriptors() - before << " descriptors still open";
  EXPECT_EQ(fetch(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer());
}

TEST(OwnNetwork, IdleSocketsFromOneAddressDoNotKeepAPhoneOut) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    // One log line about that address, not one per connection.
    std::size_t lines = 0;
    std::istringstream err(run->output.err);
    for (std::string line; std::getline(err, line);) {
      if (line.find("127.0.0.2") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1u) << run->output.err;
    return;
  }
  auto options = BridgeFixture::loopback_options();
  options.first_bytes_timeout = 3s;
  BridgeFixture bridge(options);
  IdleSockets idle("127.0.0.2", bridge.port(), 400, options.first_bytes_timeout / 2);
  // The bridge has turned away what it would not take from that address.
  ASSERT_TRUE(wait_for([&] { return idle.refused() >= 100; }, 10s)) << idle.refused();

  // A phone from another address loads the page and pairs.
  EXPECT_EQ(fetch(bridge.port(), "GET /m?code=" + bridge.code() + " HTTP/1.1\r\n\r\n"), page_answer());
  RawPhone phone(bridge.port());
  ASSERT_TRUE(phone.pair(bridge.code(), "phone-1"));

  // The idle sockets run out their time and are opened again; the phone
  // stays, and the page still loads.
  EXPECT_TRUE(wait_for([&] { return idle.timed_out() >= 32; }, 20s)) << idle.timed_out();
  expect_acknowledged(phone, "jobs.read");
  EXPECT_EQ(fetch(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer());
}

TEST(OwnNetwork, ClientsThatDoNotReadAreDroppedAndTheirAnswersFreed) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  OneBodyUpstream daemon(8 * kMiB);
  auto options = BridgeFixture::loopback_options();
  options.upstream_base = daemon.base();
  options.write_timeout = 3s;
  BridgeFixture bridge(options);
  const std::string request = "GET /exposure/big.bin HTTP/1.1\r\n\r\n";
  // A client that reads gets the whole body.
  EXPECT_EQ(fetch(bridge.port(), request).size(), relay_head(200, kFallbackContentType, 8 * kMiB).size() + 8 * kMiB);

  const std::size_t held_before = allocated_bytes();
  const std::size_t peak_before = status_bytes("VmHWM");
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(bridge.port(), "127.0.0.1", 4096);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  // None of them reads; each is dropped (reset) by the bridge.
  const bool dropped = wait_for(
      [&] {
        for (int fd : clients) {
          pollfd p{fd, 0, 0};
          if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLERR))) return false;
        }
        return true;
      },
      20s);
  EXPECT_TRUE(dropped);
  // The bridge let go of the daemon's side of each, too.
  EXPECT_TRUE(wait_for([&] { return daemon.ended() == 21; }, 10s)) << daemon.ended();
  // The bodies (160 MiB in all) were never held whole, and the memory came
  // back. (What the allocator keeps for later is not counted.)
  EXPECT_LT(status_bytes("VmHWM"), peak_before + 32 * kMiB);
  EXPECT_TRUE(wait_for([&] { return allocated_bytes() < held_before + 4 * kMiB; }, 10s))
      << (allocated_bytes() - held_before) / kMiB << " MiB more than before";
  for (int fd : clients) ::close(fd);
}

// The next whole message the phone is sent (its parts joined), skipping
// control frames; nothing when none begins within `limit` (or one that began
// does not go on within 10 s).
std::optional<std::string> read_message(RawPhone& phone, std::chrono::milliseconds limit) {
  std::string text;
  bool begun = false;
  for (;;) {
    auto frame = phone.read_frame(begun ? 10s : limit);
    if (!frame) return std::nullopt;
    if (frame->opcode >= 8) continue;
    begun = true;
    text += frame->payload;
    if (frame->fin) return text;
  }
}

TEST(OwnNetwork, APhoneThatDoesNotReadIsDroppedAndItsQueueFreed) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  auto options = BridgeFixture::loopback_options();
  options.write_timeout = 1s;
  BridgeFixture bridge(options);
  RawPhone phone(bridge.port(), "127.0.0.1", 4096);
  ASSERT_TRUE(phone.pair(bridge.code(), "slow"));
  // The desk sends far more than the connection holds (but less than the
  // queue's limit). The phone first takes eight answers whole, read as they
  // come on a thread of its own (so that no answer of those waits out the
  // write deadline, however slowly the machine runs the pushes); then it
  // reads nothing more, and its session holds the other eight answers.
  const std::string big = "{\"deviceId\":\"slow\",\"msg\":\"" + std::string(kMiB, 'p') + "\"}";
  LinkReader reader(phone, LinkReader::kFull);
  for (int pushed = 0; pushed < 8; ++pushed) ASSERT_TRUE(bridge.call("rt_mobile_push", big).ok) << "push " << pushed + 1;
  ASSERT_TRUE(reader.wait_messages(8, 30s)) << reader.messages().size() << " answers taken";
  reader.read_at(LinkReader::kStopped);
  {
    const auto taken = reader.messages();
    EXPECT_EQ(taken.size(), 8u);
    for (const auto& answer : taken) EXPECT_EQ(answer.text.size(), kMiB + 2);
  }
  // What the phone took stays with its reader; the bridge holds nothing of
  // it now.
  const std::size_t held_before = allocated_bytes();
  // Eight more that it never takes. On a slow machine the write deadline
  // may end the session before the last of them is pushed (a push to a
  // phone let go fails); the first always finds it there.
  int held = 0;
  while (held < 8 && bridge.call("rt_mobile_push", big).ok) ++held;
  EXPECT_GE(held, 1);
  // Its session is dropped: the device is no longer reachable, and what was
  // queued for it (8 MiB on a quiet machine) is freed.
  EXPECT_TRUE(wait_for([&] { return !bridge.call("rt_mobile_push", R"({"deviceId":"slow","msg":1})").ok; }, 20s));
  EXPECT_TRUE(phone.ended_within(5s));
  EXPECT_TRUE(wait_for([&] { return allocated_bytes() < held_before + 4 * kMiB; }, 10s))
      << (allocated_bytes() - held_before) / kMiB << " MiB more than before";
}

// A phone that reads, but more slowly than the desk sends (a small window,
// 16 KiB every 10 ms): once what is queued for it would pass the queue's
// limit, the push fails, the session is dropped and the memory comes back;
// another phone is still served.
TEST(OwnNetwork, APhoneThatFallsBehindTheDeskIsDroppedAndItsQueueFreed) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  BridgeFixture bridge;
  RawPhone other(bridge.port(), "127.0.0.2");
  ASSERT_TRUE(other.pair(bridge.code(), "other"));
  RawPhone slow(bridge.port(), "127.0.0.1", 16 * 1024);
  ASSERT_TRUE(slow.pair(bridge.code(), "slow"));
  const std::string big = "{\"deviceId\":\"slow\",\"msg\":\"" + std::string(kMiB, 's') + "\"}";
  const std::size_t held_before = allocated_bytes();
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    while (!stop && !slow.ended()) {
      slow.read_some(16 * 1024, 10ms);
      std::this_thread::sleep_for(10ms);
    }
    ended = slow.ended();
  });
  int pushed = 0;
  while (pushed < 64 && bridge.call("rt_mobile_push", big).ok) ++pushed;
  // The queue took 32 MiB of them (and the session one more to write);
  // the next push failed.
  EXPECT_GE(pushed, 31);
  EXPECT_LT(pushed, 64);
  EXPECT_TRUE(wait_for([&] { return ended.load(); }, 10s));
  stop = true;
  reader.join();
  EXPECT_FALSE(bridge.call("rt_mobile_push", R"({"deviceId":"slow","msg":1})").ok);
  EXPECT_TRUE(wait_for([&] { return allocated_bytes() < held_before + 4 * kMiB; }, 10s))
      << (allocated_bytes() - held_before) / kMiB << " MiB more than before";
  ASSERT_TRUE(bridge.call("rt_mobile_push", R"({"deviceId":"other","msg":{"n":1}})").ok);
  const auto frame = other.read_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, R"({"n":1})");
}

// Sixteen phones (two addresses) that never read, each sent 1 MiB answers
// round after round (12 MiB each, less than one session may queue), while a
// phone of a third address reads: what the bridge holds for all sessions
// together never passes its ceiling (here lowered to 24 MiB), the phones that
// have taken nothing for the longest go first, and the reading phone has
// every answer, 4 MiB ones among them, within seconds.
TEST(OwnNetwork, PhonesThatNeverReadHoldNoMoreThanTheCeilingInAll) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  constexpr std::size_t kCeiling = 24 * kMiB;
  constexpr int kSilent = 16;
  constexpr int kRounds = 12;
  device_registry().set_max_held_in_all(kCeiling);
  BridgeFixture bridge;
  RawPhone honest(bridge.port(), "127.0.0.2");
  ASSERT_TRUE(honest.pair(bridge.code(), "honest"));
  std::vector<std::unique_ptr<RawPhone>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<RawPhone>(bridge.port(), i < kSilent / 2 ? "127.0.0.1" : "127.0.0.3", 4096));
    ASSERT_TRUE(silent.back()->pair(bridge.code(), "silent-" + std::to_string(i)));
  }
  const std::size_t held_before = allocated_bytes();

  // The reading phone takes whatever comes; each answer is timed from its push.
  std::mutex mutex;
  // A large answer is kept as its size and head.
  auto summary = [](const std::string& text) {
    return text.size() > 1024 ? std::to_string(text.size()) + ":" + text.substr(0, 16) : text;
  };
  std::vector<std::string> got;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop && !honest.ended()) {
      if (auto text = read_message(honest, 200ms)) {
        std::lock_guard lock(mutex);
        got.push_back(summary(*text));
      }
    }
  });
  auto answered = [&](const std::string& text) {
    return wait_for([&] {
      std::lock_guard lock(mutex);
      return std::find(got.begin(), got.end(), summary(text)) != got.end();
    }, 5s);
  };
  auto push = [&](const std::string& id, const std::string& msg) {
    return bridge.call("rt_mobile_push", R"({"deviceId":")" + id + R"(","msg":")" + msg + R"("})").ok;
  };

  const std::string big(kMiB, 'p');
  std::size_t most_held = 0;
  std::size_t most_allocated = 0;
  std::vector<bool> refused(kSilent, false);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kSilent; ++i) {
      if (!push("silent-" + std::to_string(i), big)) refused[i] = true;
      most_held = std::max(most_held, device_registry().held_bytes());
      most_allocated = std::max(most_allocated, allocated_bytes());
    }
    if (round % 4 == 0) {
      const std::string large = std::to_string(round) + std::string(4 * kMiB, 'h');
      ASSERT_TRUE(push("honest", large));
      EXPECT_TRUE(answered("\"" + large + "\"")) << "round " << round << ": the large answer";
    }
    const std::string small = "n" + std::to_string(round);
    ASSERT_TRUE(push("honest", small));
    EXPECT_TRUE(answered("\"" + small + "\"")) << "round " << round;
  }
  stop = true;
  reader.join();
  EXPECT_LE(most_held, kCeiling);
  // What the process held beyond the ceiling: the pushes' own copies, the
  // reading phone's answers. (Without the ceiling: 16 x 12 MiB.)
  EXPECT_LT(most_allocated, held_before + kCeiling + 24 * kMiB)
      << (most_allocated - held_before) / kMiB << " MiB more than before";
  // The silent phones let go (at least all that the ceiling cannot hold at
  // their last round's share) have their connections ended.
  std::size_t let_go = 0;
  for (int i = 0; i < kSilent; ++i) {
    if (!refused[i]) continue;
    ++let_go;
    EXPECT_TRUE(wait_for([&] { return silent[i]->hung_up(); }, 5s)) << "silent-" << i;
  }
  EXPECT_GE(let_go, kSilent - kCeiling / (kRounds * kMiB));
  silent.clear();
  EXPECT_TRUE(wait_for([&] { return device_registry().held_bytes() == 0; }, 5s)) << device_registry().held_bytes();
  EXPECT_TRUE(wait_for([&] { return allocated_bytes() < held_before + 4 * kMiB; }, 10s))
      << (allocated_bytes() - held_before) / kMiB << " MiB more than before";
  device_registry().set_max_held_in_all(kMaxHeldInAll);
}

// When what the sessions hold passes the ceiling, phones that read go last:
// a phone that took a whole answer and then paused (its screen off) while
// it is sent the next one outlasts eight phones of one address that ask for
// the same answer again and again and take nothing of it, or a trickle
// (4 KB/s). It keeps its session and gets its answer whole when it reads
// again, 3 s and 8 s after; what all sessions hold never passes the ceiling
// (here 16 MiB, answers of 3 MiB).
enum class Crowd { never_reads, trickles };

void a_phone_that_reads_outlasts(Crowd kind) {
  constexpr std::size_t kCeiling = 16 * kMiB;
  constexpr int kCrowd = 8;
  const std::string answer(3 * kMiB, 'f');
  for (const auto pause : {3000ms, 8000ms}) {
    SCOPED_TRACE("paused for " + std::to_string(pause.count()) + " ms");
    device_registry().set_max_held_in_all(kCeiling);
    {
      BridgeFixture bridge;
      auto push = [&](const std::string& id, const std::string& text) {
        return bridge.call("rt_mobile_push", R"({"deviceId":")" + id + R"(","msg":")" + text + R"("})").ok;
      };
      auto honest_gone = [&] {
        const auto gone = bridge.events_named("rt://mobile-gone");
        return std::any_of(gone.begin(), gone.end(), [](const brisel::json& e) { return e["device_id"] == "honest"; });
      };
      std::atomic<std::size_t> most_held{0};
      std::jthread sampler([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
          most_held = std::max(most_held.load(), device_registry().held_bytes());
          std::this_thread::sleep_for(2ms);
        }
      });
      RawPhone honest(bridge.port(), "127.0.0.2", 64 * 1024);
      ASSERT_TRUE(honest.pair(bridge.code(), "honest"));
      // The crowd pairs beforehand (pairing holds nothing), so that its
      // asks fall within the pause however slowly the machine pairs them.
      std::vector<std::unique_ptr<RawPhone>> crowd;
      std::vector<std::unique_ptr<LinkReader>> trickles;
      for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<RawPhone>(bridge.port(), "127.0.0.3", 4096));
        ASSERT_TRUE(crowd.back()->pair(bridge.code(), "crowd-" + std::to_string(i)));
        if (kind == Crowd::trickles) trickles.push_back(std::make_unique<LinkReader>(*crowd.back(), 4000));
      }
      LinkReader reader(honest, LinkReader::kFull);
      ASSERT_TRUE(push("honest", "first" + answer));
      ASSERT_TRUE(reader.wait_messages(1, 10s));
      // The screen goes off: the phone takes nothing more, and the desk
      // answers its last ask.
      reader.read_at(LinkReader::kStopped);
      const auto paused = std::chrono::steady_clock::now();
      ASSERT_TRUE(push("honest", "second" + answer));
      // A second later the crowd asks, and again each second. A round that
      // a busy machine made a second late is left out (never the first):
      // the phone's pause stays what the row says, not what the pushes
      // took, and never nears the write deadline of 30 s.
      int let_go = 0;
      bool first = true;
      for (auto at = paused + 1s; at < paused + pause; at += 1s) {
        std::this_thread::sleep_until(at);
        if (!first && std::chrono::steady_clock::now() >= at + 1s) continue;
        first = false;
        for (int i = 0; i < kCrowd; ++i) {
          if (!push("crowd-" + std::to_string(i), answer)) ++let_go;
        }
        ASSERT_FALSE(honest_gone()) << "the honest phone was let go";
      }
      std::this_thread::sleep_until(paused + pause);
      reader.read_at(LinkReader::kFull);
      EXPECT_TRUE(reader.wait_messages(2, 20s));
      const auto got = reader.messages();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].text.size(), answer.size() + 8);
      EXPECT_TRUE(got[1].text == "\"second" + answer + "\"");
      EXPECT_FALSE(honest_gone());
      // The ceiling let some of the crowd go (a push of one let go fails;
      // on a busy machine the rounds after the first may all be left out).
      const auto crowd_gone = [&] {
        const auto gone = bridge.events_named("rt://mobile-gone");
        return std::count_if(gone.begin(), gone.end(), [](const brisel::json& e) {
          return e["device_id"].get<std::string>().starts_with("crowd-");
        });
      };
      EXPECT_TRUE(let_go > 0 || wait_for([&] { return crowd_gone() > 0; }, 5s))
          << "the crowd held no more than the ceiling";
      sampler.request_stop();
      sampler.join();
      EXPECT_LE(most_held.load(), kCeiling);
      trickles.clear();
      crowd.clear();
    }
    device_registry().set_max_held_in_all(kMaxHeldInAll);
  }
}

TEST(OwnNetwork, APhoneThatReadsOutlastsPhonesThatTakeNothing) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  a_phone_that_reads_outlasts(Crowd::never_reads);
}

TEST(OwnNetwork, APhoneThatReadsOutlastsPhonesThatTakeATrickle) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  a_phone_that_reads_outlasts(Crowd::trickles);
}

// One code holder pairs 1,000 sessions from 125 addresses (as many new ids
// as each address may pair): the bridge keeps a few of them per address and a
// bounded number in all, and an honest new phone still pairs and is heard.
TEST(OwnNetwork, AThousandPairedSessionsFromOneCodeHolderDoNotKeepANewPhoneOut) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  if (!allow_descriptors(4096)) GTEST_SKIP() << "too few open files allowed here";
  BridgeFixture bridge;
  const auto addresses = loopback_addresses(125, 30);
  std::vector<RawPhone> holder;
  holder.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    RawPhone& phone = holder.emplace_back(bridge.port(), addresses[i % addresses.size()]);
    ASSERT_TRUE(phone.pair(bridge.code(), "holder-" + std::to_string(i))) << "session " << i;
  }
  // The older sessions were closed by the bridge.
  auto open_sessions = [&](std::size_t* most_of_one) {
    std::map<std::string, std::size_t> per_address;
    std::size_t open = 0;
    for (std::size_t i = 0; i < holder.size(); ++i) {
      if (holder[i].hung_up()) continue;
      ++open;
      ++per_address[addresses[i % addresses.size()]];
    }
    if (most_of_one) {
      *most_of_one = 0;
      for (const auto& [address, n] : per_address) *most_of_one = std::max(*most_of_one, n);
    }
    return open;
  };
  EXPECT_TRUE(wait_for([&] { return open_sessions(nullptr) <= 64; }, 20s)) << open_sessions(nullptr) << " still open";
  std::size_t most = 0;
  open_sessions(&most);
  EXPECT_LE(most, 8u);
  // The newest sessions are the ones kept.
  EXPECT_FALSE(holder.back().hung_up());
  ASSERT_NO_FATAL_FAILURE(expect_acknowledged(holder.back(), "jobs.read"));

  // An honest new phone loads the page and pairs; its command is heard.
  EXPECT_TRUE(fetch(bridge.port(), "GET /m?code=" + bridge.code() + " HTTP/1.1\r\n\r\n", "127.0.0.2") == page_answer());
  RawPhone honest(bridge.port(), "127.0.0.2");
  ASSERT_TRUE(honest.pair(bridge.code(), "honest"));
  expect_acknowledged(honest, "status.read");
}

// A code holder mints device ids: each address pairs at most eight ids the
// desk does not list in ten minutes (the window itself is pinned where its
// clock can be moved, pairing_pace_test.cpp). The ninth is refused with its
// reason and its connection closes; a phone whose id is listed pairs again
// however often (a reconnect), and another address, one that begins like the
// first, pairs its own eight.
TEST(OwnNetwork, AnAddressPairsAtMostEightNewIdsAndItsPhonesReconnect) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  BridgeFixture bridge;
  auto pair_answer = [&](const std::string& from, const std::string& device) {
    RawPhone phone(bridge.port(), from);
    EXPECT_TRUE(phone.handshake());
    EXPECT_TRUE(phone.send_text(R"({"type":"pair","code":")" + bridge.code() + R"(","device_id":")" + device + R"("})"));
    const auto frame = phone.read_frame();
    std::string payload = frame ? frame->payload : std::string("(no answer)");
    // A refused pairing ends its connection.
    if (payload.find(R"("type":"error")") != std::string::npos) {
      EXPECT_TRUE(wait_for([&] { return phone.hung_up(); }, 10s)) << "still open after " << payload;
    }
    return payload;
  };
  auto paired = [](const std::string& device) { return R"({"device_id":")" + device + R"(","type":"paired"})"; };
  const std::string refused = R"({"reason":"too_many_new_phones","type":"error"})";
  for (int i = 0; i < 8; ++i) {
    const std::string id = "minted-" + std::to_string(i);
    ASSERT_EQ(pair_answer("127.0.0.2", id), paired(id)) << "new id " << i;
  }
  EXPECT_EQ(pair_answer("127.0.0.2", "minted-8"), refused);
  EXPECT_EQ(pair_answer("127.0.0.2", "minted-9"), refused);
  // A listed phone reconnects, again and again.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(pair_answer("127.0.0.2", "minted-3"), paired("minted-3")) << "reconnect " << i;
  EXPECT_EQ(pair_answer("127.0.0.2", "minted-10"), refused);
  // Another address has its own eight.
  for (int i = 0; i < 8; ++i) {
    const std::string id = "other-" + std::to_string(i);
    ASSERT_EQ(pair_answer("127.0.0.22", id), paired(id)) << "new id " << i;
  }
  EXPECT_EQ(pair_answer("127.0.0.22", "other-8"), refused);
  const auto listed = bridge.state().pairing->copy().paired_devices;
  for (const char* never : {"minted-8", "minted-9", "minted-10", "other-8"}) {
    EXPECT_EQ(std::count(listed.begin(), listed.end(), never), 0) << never;
  }
}

// 2,000 addresses each hold an idle socket (and open it again whenever the
// bridge closes it): a new phone still loads the page and pairs.
TEST(OwnNetwork, TwoThousandAddressesHoldingIdleSocketsDoNotKeepANewPhoneOut) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  if (!allow_descriptors(8192)) GTEST_SKIP() << "too few open files allowed here";
  BridgeFixture bridge;  // 30 s for the first bytes: no idle socket runs out its time here
  IdleSockets idle(loopback_addresses(2000, 10), bridge.port(), 1s, 1s);
  ASSERT_TRUE(wait_for([&] { return idle.opened() >= 2000; }, 20s)) << idle.opened();
  // Every place is taken: most of them were turned away or pushed out (the
  // first bytes may take 30 s here, so every close is one of these).
  ASSERT_TRUE(wait_for([&] { return idle.closed() >= 1500; }, 20s)) << idle.closed();

  EXPECT_TRUE(fetch(bridge.port(), "GET /m?code=" + bridge.code() + " HTTP/1.1\r\n\r\n", "127.0.0.2") == page_answer());
  RawPhone phone(bridge.port(), "127.0.0.2");
  ASSERT_TRUE(phone.pair(bridge.code(), "new-phone"));
  expect_acknowledged(phone, "jobs.read");
}

// A phone pairs and goes; 6,000 other addresses churn through failed
// handshakes (each one written about in the log), then strangers take every
// place: the bridge still knows the phone's address and lets it pair.
TEST(OwnNetwork, SixThousandChurningAddressesDoNotMakeTheBridgeForgetAKnownPhone) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  if (!allow_descriptors(4096)) GTEST_SKIP() << "too few open files allowed here";
  BridgeFixture bridge;
  {
    RawPhone known(bridge.port(), "127.0.0.2");
    ASSERT_TRUE(known.pair(bridge.code(), "known"));
  }
  // Each churning address sends a request that fails the WebSocket
  // handshake and goes.
  const auto churn = loopback_addresses(6000, 20);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> answered{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < churn.size(); i = next++) {
        const int fd = connect_to(bridge.port(), churn[i]);
        if (fd < 0) continue;
        const std::string bad = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
        ::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
        if (!read_to_end(fd, 5s).empty()) ++answered;
        ::close(fd);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_GT(answered.load(), 5000u);  // the handshakes were tried, not refused at the door
  IdleSockets idle(loopback_addresses(300, 10), bridge.port(), 1s, 1s);
  ASSERT_TRUE(wait_for([&] { return idle.opened() >= 300 && idle.closed() >= 40; }, 20s))
      << idle.opened() << " opened, " << idle.closed() << " turned away or pushed out";

  RawPhone again(bridge.port(), "127.0.0.2");
  ASSERT_TRUE(again.pair(bridge.code(), "known"));
  expect_acknowledged(again, "jobs.read");
}

// A phone that reads slowly, with megabytes queued for it and commands of its
// own on the way, is revoked: from the answer on, none of its commands
// reaches the desk, and its connection ends within the bound, "revoked" last.
TEST(OwnNetwork, ARevokedPhoneIsClosedAtOnceWhateverIsQueuedAndNoLongerHeard) {
  if (auto run = run_in_own_network()) {
    if (run->skipped) GTEST_SKIP() << run->why;
    return;
  }
  constexpr auto kBound = 5s;
  BridgeFixture bridge;
  RawPhone phone(bridge.port(), "127.0.0.1", 16 * 1024);
  ASSERT_TRUE(phone.pair(bridge.code(), "slow"));
  // 24 MiB for the phone.
  const std::string big = "{\"deviceId\":\"slow\",\"msg\":\"" + std::string(kMiB, 'q') + "\"}";
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(bridge.call("rt_mobile_push", big).ok);
  // The phone reads about 1 MB a second and sends a command every 15 ms.
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::string received;
  std::thread client([&] {
    std::string pending;
    int n = 0;
    while (!stop && !phone.ended()) {
      if (pending.empty()) pending = client_frame(1, R"({"type":"jobs.read","n":)" + std::to_string(n++) + "}");
      pending.erase(0, phone.send_some(pending));
      received += phone.read_some(16 * 1024, 0ms);
      std::this_thread::sleep_for(15ms);
    }
    ended = phone.ended();
  });
  auto heard = [&] {
    std::size_t n = 0;
    for (const auto& e : bridge.mobile_events()) n += e["device_id"] == "slow";
    return n;
  };
  // The phone is heard before the revocation.
  EXPECT_TRUE(wait_for([&] { return heard() >= 3; }, 10s)) << heard();
  const auto revoked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge.call("rt_revoke_device", R"({"deviceId":"slow"})").ok);
  const std::size_t heard_at_revoke = heard();
  const bool closed = wait_for([&] { return ended.load(); }, kBound + 10s);
  const auto took = std::chrono::steady_clock::now() - revoked_at;
  stop = true;
  client.join();
  EXPECT_TRUE(closed);
  // At most the time for the last message, then the drain of the close.
  EXPECT_LT(took, kBound + BridgeFixture::loopback_options().drain_time + 2s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard(), heard_at_revoke);
  EXPECT_TRUE(received.ends_with(server_frame(1, R"({"type":"revoked"})"))) << received.size() << " bytes received";
}

}  // namespace
