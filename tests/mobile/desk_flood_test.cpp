// The desktop program (the window probe's "desk" mode: the real start-up,
// the packed desk page in a real web view and the phone bridge on 8089)
// against a paired phone that floods it. With commands of a kind the desk
// ignores (tiny ones, 64 KiB ones, and 300 of 1 MiB): while each flood runs
// a second paired phone's command is answered by the desk page, and after
// each the program's memory comes back to within a bound of where it
// started. With 500 status reads: the daemon's status is asked a few times
// at once at most (counted at a control socket of the test's own, which
// holds the requests until the test lets them go), and the second phone is
// answered before the flood's commands are all done. With 30 commands of
// 1 MiB, each is refused before the desk page reads it, and the second
// phone is answered.
//
// The test runs again inside tests/support/window-run (a network namespace
// of its own with only loopback up, Xvfb and a session bus), so port 8089 is
// its own; the memory measured is that of the program's process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_lines.hpp"
#include "node_phones.hpp"
#include "standin/server.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace std::chrono_literals;
using veltrane::runtime::mobile::testing::ChildLines;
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
process::SpawnOptions desk_options() {
  process::SpawnOptions options;
  options.argv = {RUNTIME_WINDOW_PROBE, "desk"};
  options.group = process::Group::Own;
  options.stderr_mode = process::Output::Inherit;
  return options;
}

// A command of the flood's kind: acked, turned away by the desk page's
// queue, or (one of 1 MiB) refused as larger than the desk takes.
bool is_reply_to_flood(const std::string& text) {
  return text == R"({"kind":"zz.ignored","type":"ack"})" ||
         text == R"({"kind":"zz.ignored","reason":"desk_busy","type":"error"})" ||
         text == R"({"kind":"zz.ignored","reason":"too_large","type":"error"})";
}

// Where a window test runs: outside, it runs itself again inside
// window-run, and is done when that run is.
enum class Where { Inside, Outside, NoWindowRun };
Where run_inside_window_run(const std::string& name) {
  if (std::getenv(kInsideVariable)) return Where::Inside;
  process::SpawnOptions o;
  o.argv = {WINDOW_RUN, std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=DeskFlood." + name};
  o.env_set = {{kInsideVariable, "1"}};
  o.group = process::Group::Own;
  auto out = process::run(o, 170s);
  if (!out) {
    ADD_FAILURE() << out.error();
    return Where::Outside;
  }
  if (out->out.find("[ RUN      ]") == std::string::npos) {
    std::cout << out->err;
    return Where::NoWindowRun;
  }
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->status.code, 0) << out->out << out->err;
  std::cout << out->out;
  return Where::Outside;
}

// The desk with two paired phones, "honest" and "flood", once its page
// answers.
struct PairedDesk {
  ChildLines desk{desk_options()};
  NodePhones phones;

  void start() {
    const auto code = desk.line_after("PROBE pairing_code ", 60s);
    ASSERT_TRUE(code) << "the desk did not start";
    const std::string url = "ws://127.0.0.1:8089/";
    for (const char* id : {"honest", "flood"}) {
      ASSERT_NO_FATAL_FAILURE(phones.connect_once_listening(id, url));
      phones.send(id, R"({"type":"pair","code":")" + *code + R"(","device_id":")" + id + R"("})");
      ASSERT_EQ(phones.message(id), R"({"device_id":")" + std::string(id) + R"(","type":"paired"})");
    }
    // The desk page has booted once it answers (a command that comes
    // before its listener is there goes unanswered).
    bool booted = false;
    for (int i = 0; i < 30 && !booted; ++i) booted = static_cast<bool>(ask_status(2s));
    ASSERT_TRUE(booted) << "the desk page did not answer";
    while (phones.next("honest", 500ms)) {
    }
  }

  // The honest phone asks for the status: the bridge acks it, the desk page
  // answers it.
  // What the honest phone saw (on a failure, the test says it).
  ::testing::AssertionResult ask_status(std::chrono::milliseconds limit) {
    phones.send("honest", R"({"type":"status.read"})");
    bool acked = false;
    std::string seen;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + limit;
    const auto fail = [&](const char* why) {
      const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      return ::testing::AssertionFailure() << why << " after " << after.count() << " ms; the phone saw:" << seen;
    };
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return fail("no status");
      auto e = phones.next("honest", left);
      if (!e) return fail("no status");
      seen += " " + e->ev + " " + e->data.substr(0, 200);
      if (e->ev != "message") return fail("not a message");
      if (e->data == R"({"kind":"status.read","type":"ack"})") acked = true;
      if (e->data.find(R"("type":"status")") != std::string::npos) {
        return acked ? ::testing::AssertionSuccess() : fail("a status without the ack before it");
      }
    }
  }
};

TEST(DeskFlood, MemoryComesBackAndAnotherPhoneIsAnswered) {
  const Where where = run_inside_window_run("MemoryComesBackAndAnotherPhoneIsAnswered");
  if (where == Where::NoWindowRun) GTEST_SKIP() << "no window-run here";
  if (where == Where::Outside) return;
  PairedDesk paired;
  ASSERT_NO_FATAL_FAILURE(paired.start());
  ChildLines& desk = paired.desk;
  NodePhones& phones = paired.phones;
  const auto ask_status = [&](std::chrono::milliseconds limit) { return paired.ask_status(limit); };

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
    // Once the flood is under way, the other phone is answered. (The first
    // reply has the same patience as the rest: on a loaded machine the
    // first of the 1 MiB messages alone may take longer than 10 s.)
    auto first = phones.next("flood", 30s);
    ASSERT_TRUE(first && first->ev == "message") << "no first reply";
    ASSERT_TRUE(is_reply_to_flood(first->data)) << first->data;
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

// The daemon's control socket, the test's own: it answers GET /admin/status
// and counts the requests under way; while held, each waits until the test
// lets it go.
class StatusSocket {
 public:
  StatusSocket() {
    const char* path = std::getenv("VELTRANE_CONTROL_SOCKET");
    if (!path) throw std::runtime_error("VELTRANE_CONTROL_SOCKET is not set");
    auto server = veltrane::standin::Server::start(
        veltrane::standin::UnixEndpoint{path},
        [this](const veltrane::standin::Request& request) { return answer(request); });
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
  }
  ~StatusSocket() {
    hold(false);
    server_.reset();
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    cv_.notify_all();
  }
  // Requests under way now, and at most since the last reset.
  int busy() {
    std::lock_guard lock(mutex_);
    return busy_;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }
  void reset_most() {
    std::lock_guard lock(mutex_);
    most_ = busy_;
  }
  bool wait_busy(int at_least, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return busy_ >= at_least; });
  }

 private:
  veltrane::standin::Response answer(const veltrane::standin::Request& request) {
    veltrane::standin::Response response;
    if (request.path() != "/admin/status") {
      response.status = 404;
      response.body = R"({"error":"not found"})";
      return response;
    }
    std::unique_lock lock(mutex_);
    ++busy_;
    most_ = std::max(most_, busy_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    --busy_;
    response.body = R"({"running":true,"lanes":[{"id":"chat","state":"ready"}]})";
    return response;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int busy_ = 0;
  int most_ = 0;
  std::unique_ptr<veltrane::standin::Server> server_;
};

// One phone floods the desk; the other asks for the status meanwhile. By
// the order in which the answers arrive, the other phone's comes before the
// flood's commands are all done.
TEST(DeskFlood, AFloodingPhoneDoesNotKeepAnotherWaiting) {
  const Where where = run_inside_window_run("AFloodingPhoneDoesNotKeepAnotherWaiting");
  if (where == Where::NoWindowRun) GTEST_SKIP() << "no window-run here";
  if (where == Where::Outside) return;
  StatusSocket socket;
  PairedDesk paired;
  ASSERT_NO_FATAL_FAILURE(paired.start());
  NodePhones& phones = paired.phones;

  // 500 status reads. The daemon's status is held until every one of them
  // has reached the desk (the bridge has answered each) and so has the
  // other phone's: each comes before the first status the daemon gives.
  constexpr int kReads = 500;
  socket.reset_most();
  socket.hold(true);
  phones.op("flood", "flood", {{"count", kReads}, {"bytes", 40}, {"kind", "status.read"}});
  const std::string ack = R"({"kind":"status.read","type":"ack"})";
  const std::string bridge_busy = R"({"kind":"status.read","reason":"desk_busy","type":"error"})";
  const std::string page_busy = R"({"kind":"status.read","reason":"desk_busy","request_id":null,"type":"error"})";
  int bridge_replies = 0;  // an ack, or the bridge's desk_busy in its place
  int done = 0;            // answered for good: by the desk page, or refused by the bridge
  std::uint64_t last_done = 0;
  const auto take_flood = [&](std::chrono::milliseconds limit) {
    auto e = phones.next("flood", limit);
    ASSERT_TRUE(e && e->ev == "message") << bridge_replies << " replies of the bridge, " << done << " done";
    if (e->data == ack || e->data == bridge_busy) ++bridge_replies;
    if (e->data == ack) return;
    ASSERT_TRUE(e->data == bridge_busy || e->data == page_busy || e->data.find(R"("type":"status")") != std::string::npos)
        << e->data;
    ++done;
    last_done = e->seq;
  };
  while (bridge_replies < kReads) ASSERT_NO_FATAL_FAILURE(take_flood(30s));
  phones.send("honest", R"({"type":"status.read"})");
  ASSERT_EQ(phones.message("honest"), ack);
  ASSERT_TRUE(socket.wait_busy(1, 30s)) << "a status request of the desk";
  socket.hold(false);

  std::uint64_t honest_at = 0;
  while (!honest_at) {
    auto e = phones.next("honest", 30s);
    ASSERT_TRUE(e && e->ev == "message") << "the other phone's status";
    if (e->data.find(R"("type":"status")") != std::string::npos) honest_at = e->seq;
  }
  while (done < kReads) ASSERT_NO_FATAL_FAILURE(take_flood(30s));
  EXPECT_EQ(done, kReads);
  EXPECT_LT(honest_at, last_done) << "the other phone was answered after the flood was through";
  // One status request of the phones' at a time, and one of the desk's own
  // status poll (every 5 s; it asks again only once its last ask has its
  // answer), with room for one more.
  EXPECT_LE(socket.most(), 3) << "status requests under way at once";
  std::cout << "[flood] " << kReads << " status reads: at most " << socket.most()
            << " status requests under way at once; the other phone answered before " << last_done - honest_at
            << " later messages of the flood" << std::endl;

  // 30 commands of 1 MiB: each is refused before the desk page reads it,
  // and the other phone is answered meanwhile.
  phones.op("flood", "flood", {{"count", 30}, {"bytes", 1024 * 1024}, {"kind", "mode.write"}});
  EXPECT_EQ(phones.message("flood"), R"({"kind":"mode.write","reason":"too_large","type":"error"})");
  EXPECT_TRUE(paired.ask_status(20s)) << "the other phone was not answered during the flood";
  for (int i = 1; i < 30; ++i) {
    EXPECT_EQ(phones.message("flood"), R"({"kind":"mode.write","reason":"too_large","type":"error"})") << i;
  }
  EXPECT_TRUE(phones.silent("flood"));
  // Both phones are still paired and heard.
  EXPECT_TRUE(paired.ask_status(20s));
}

}  // namespace
