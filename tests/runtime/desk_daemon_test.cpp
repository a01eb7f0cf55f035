// The desktop program (the window probe's "desk" mode: the real start-up and
// the packed desk page in a real web view) against a daemon whose control
// socket takes every connection and never answers. The desk's own status
// poll (every 5 s) has one exchange under way at a time, the program closes
// each at its read deadline (shortened here to 7 s: still longer than the
// poll, so that a poll that did not wait would overlap it), and the
// program's threads do not grow with the polls.
//
// The test runs again inside tests/support/window-run (a network namespace
// of its own with only loopback up, Xvfb and a session bus). It counts
// exchanges, not minutes: the program's threads over real minutes of polls
// are a figure of bench/control_socket/silent_daemon_bench.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "child_lines.hpp"
#include "process_groups.hpp"
#include "standin/server.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace std::chrono_literals;
using veltrane::runtime::mobile::testing::ChildLines;
namespace process = veltrane::process;

constexpr const char* kDeskDaemonInside = "VELTRANE_DESK_DAEMON_INSIDE";


// Waits (at most `limit`) until `done` holds.
template <class Done>
bool desk_daemon_eventually(std::chrono::seconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(DeskDaemon, ADaemonThatNeverAnswersHoldsOneExchangeAtATimeAndNoThreads) {
  if (!std::getenv(kDeskDaemonInside)) {
    process::SpawnOptions o;
    o.argv = {WINDOW_RUN, std::filesystem::read_symlink("/proc/self/exe").string(),
              "--gtest_filter=DeskDaemon.ADaemonThatNeverAnswersHoldsOneExchangeAtATimeAndNoThreads"};
    o.env_set = {{kDeskDaemonInside, "1"}};
    o.group = process::Group::Own;
    auto out = process::run(o, 170s);
    ASSERT_TRUE(out) << out.error();
    if (out->out.find("[ RUN      ]") == std::string::npos) GTEST_SKIP() << "no window-run here: " << out->err;
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->status.code, 0) << out->out << out->err;
    std::cout << out->out;
    return;
  }

  const char* path = std::getenv("VELTRANE_CONTROL_SOCKET");
  ASSERT_TRUE(path) << "VELTRANE_CONTROL_SOCKET is not set";
  auto server = veltrane::standin::Server::start(veltrane::standin::UnixEndpoint{path},
                                                 [](const veltrane::standin::Request&) {
                                                   veltrane::standin::Response r;
                                                   r.body = R"({"running":true,"lanes":[]})";
                                                   return r;
                                                 });
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->set_fault(veltrane::standin::Fault::Silent));

  process::SpawnOptions options;
  options.argv = {RUNTIME_WINDOW_PROBE, "desk"};
  options.env_set = {{"VELTRANE_CONTROL_SOCKET_DEADLINES", "read=7000"}};
  options.group = process::Group::Own;
  options.stderr_mode = process::Output::Null;
  ChildLines desk(options, [](const std::string& line) { return line.starts_with("PROBE "); });
  ASSERT_TRUE(desk.line_after("PROBE pairing_code ", 60s)) << "the desk did not start";

  // The first ask, then the second: the first was closed at its deadline.
  ASSERT_TRUE(desk_daemon_eventually(60s, [&] { return (*server)->connections() >= 2; })) << "the desk's second ask";
  const int threads_at_second = veltrane::testing::thread_count(desk.pid());
  ASSERT_GT(threads_at_second, 0);
  // Three more of the desk's asks (each about 10 s apart: 7 s unanswered,
  // then the next poll).
  ASSERT_TRUE(desk_daemon_eventually(90s, [&] { return (*server)->connections() >= 5; }))
      << (*server)->connections() << " asks";
  const int threads_at_fifth = veltrane::testing::thread_count(desk.pid());
  EXPECT_EQ((*server)->most_open_connections(), 1u) << "exchanges of the desk's poll under way at once";
  EXPECT_LE((*server)->open_connections(), 1u);
  EXPECT_LE(threads_at_fifth, threads_at_second + 2) << "threads at the second ask " << threads_at_second;
  std::cout << "[desk-daemon] " << (*server)->connections() << " asks, at most " << (*server)->most_open_connections()
            << " at once; threads " << threads_at_second << " at the second ask, " << threads_at_fifth
            << " at the fifth" << std::endl;
}

}  // namespace
