// The desktop program (the window probe's "desk" mode: the real start-up,
// the packed desk page in a real web view and the phone bridge on 8089)
// against a paired phone that floods it with commands of a kind the desk
// ignores: tiny ones, 64 KiB ones, and 300 of 1 MiB. While each flood runs a
// second paired phone's command is answered by the desk page, and after each
// the program's memory comes back to within a bound of where it started.
//
// The test runs again inside tests/support/window-run (a network namespace
// of its own with only loopback up, Xvfb and a session bus), so port 8089 is
// its own; the memory measured is that of the program's process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node_phones.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace std::chrono_literals;
using veltrane::runtime::mobile::testing::NodePhones;
namespace process = veltrane::process;

constexpr const char* kInsideVariable = "VELTRANE_DESK_FLOOD_INSIDE";
constexpr std::size_t kMiB = 1024 * 1024;

// The program's resident memory, from /proc.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) {
      std::istringstream rest(line.substr(6));
      std::size_t kib = 0;
      rest >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The desktop program, its standard output read line by line.
class Desk {
 public:
  Desk() {
    process::SpawnOptions options;
    options.argv = {RUNTIME_WINDOW_PROBE, "desk"};
    options.group = process::Group::Own;
    options.stderr_mode = process::Output::Inherit;
    auto child = process::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~Desk() {
    child_.kill_and_reap();
    if (reader_.joinable()) reader_.join();
  }
  pid_t pid() const { return child_.pid(); }

  // The rest of the first line that starts with `prefix`, waiting for it.
  std::optional<std::string> line_after(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_) {
        if (line.starts_with(prefix)) {
          found = line.substr(prefix.size());
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

 private:
  void read_loop() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(child_.stdout_fd().get(), buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  process::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

bool is_reply_to_flood(const std::string& text) {
  return text == R"({"kind":"zz.ignored","type":"ack"})" ||
         text == R"({"kind":"zz.ignored","reason":"desk_busy","type":"error"})";
}

TEST(DeskFlood, MemoryComesBackAndAnotherPhoneIsAnswered) {
  if (!std::getenv(kInsideVariable)) {
    process::SpawnOptions o;
    o.argv = {WINDOW_RUN, std::filesystem::read_symlink("/proc/self/exe").string(),
              "--gtest_filter=DeskFlood.MemoryComesBackAndAnotherPhoneIsAnswered"};
    o.env_set = {{kInsideVariable, "1"}};
    o.group = process::Group::Own;
    auto out = process::run(o, 170s);
    ASSERT_TRUE(out) << out.error();
    if (out->out.find("[ RUN      ]") == std::string::npos) GTEST_SKIP() << "no window-run here: " << out->err;
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->status.code, 0) << out->out << out->err;
    std::cout << out->out;
    return;
  }

  Desk desk;
  const auto code = desk.line_after("PROBE pairing_code ", 60s);
  ASSERT_TRUE(code) << "the desk did not start";
  NodePhones phones;
  const std::string url = "ws://127.0.0.1:8089/";
  for (const char* id : {"honest", "flood"}) {
    phones.connect(id, url);
    phones.send(id, R"({"type":"pair","code":")" + *code + R"(","device_id":")" + id + R"("})");
    ASSERT_EQ(phones.message(id), R"({"device_id":")" + std::string(id) + R"(","type":"paired"})");
  }

  // The honest phone asks for the status: the bridge acks it, the desk page
  // answers it.
  const auto ask_status = [&](std::chrono::milliseconds limit) {
    phones.send("honest", R"({"type":"status.read"})");
    bool acked = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      auto e = phones.next("honest", left);
      if (!e || e->ev != "message") return false;
      if (e->data == R"({"kind":"status.read","type":"ack"})") acked = true;
      if (e->data.find(R"("type":"status")") != std::string::npos) return acked;
    }
  };
  // The desk page has booted once it answers (a command that comes before
  // its listener is there goes unanswered).
  bool booted = false;
  for (int i = 0; i < 30 && !booted; ++i) booted = ask_status(2s);
  ASSERT_TRUE(booted) << "the desk page did not answer";
  while (phones.next("honest", 500ms)) {
  }

  // A first small round settles the program's allocator before the baseline.
  phones.op("flood", "flood", {{"count", 200}, {"bytes", 64 * 1024}, {"kind", "zz.ignored"}});
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(is_reply_to_flood(phones.message("flood")));
  std::this_thread::sleep_for(1s);
  const std::size_t baseline = resident_bytes(desk.pid());
  ASSERT_GT(baseline, 0u);

  const struct {
    const char* name;
    int count;
    std::size_t bytes;
    // How far above its settled size the program may stay after the flood
    // (it held every message for good: +30, +190 and +300 MiB).
    std::size_t bound;
  } floods[] = {
      {"tiny", 200000, 40, 16 * kMiB},
      {"64 KiB", 3000, 64 * 1024, 96 * kMiB},
      {"1 MiB", 300, 1024 * 1024, 96 * kMiB},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    const auto started = std::chrono::steady_clock::now();
    phones.op("flood", "flood", {{"count", flood.count}, {"bytes", flood.bytes}, {"kind", "zz.ignored"}});
    // Once the flood is under way, the other phone is answered.
    ASSERT_TRUE(is_reply_to_flood(phones.message("flood")));
    EXPECT_TRUE(ask_status(20s)) << "the honest phone was not answered during the flood";
    int replies = 1;
    int busy = 0;
    for (; replies < flood.count; ++replies) {
      auto e = phones.next("flood", 30s);
      ASSERT_TRUE(e && e->ev == "message") << "reply " << replies << " of " << flood.count;
      ASSERT_TRUE(is_reply_to_flood(e->data)) << e->data;
      if (e->data.find("desk_busy") != std::string::npos) ++busy;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::size_t now = resident_bytes(desk.pid());
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (now > baseline + flood.bound && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      now = resident_bytes(desk.pid());
    }
    std::cout << "[flood] " << flood.name << ": " << flood.count << " in " << took.count() << " ms, " << busy
              << " turned away; resident " << baseline / kMiB << " MiB before, " << now / kMiB << " MiB after"
              << std::endl;
    EXPECT_LE(now, baseline + flood.bound) << "resident " << now / kMiB << " MiB, settled at " << baseline / kMiB;
  }
  // Both phones are still paired and heard.
  EXPECT_TRUE(ask_status(20s));
}

}  // namespace
