// The desktop program's threads over real minutes of its own status polls
// while the daemon's control socket holds every connection: the real
// program (its start-up, its packed desk page in a web view, its phone
// bridge) with the product's deadlines, against a control socket of its own
// (the stand-in's listener) in two phases:
//
//   silent   the socket takes each request and never answers
//   drip     it answers the head at once, then a byte of the body a second
//            (each byte well within the read deadline: only the bound on the
//            whole exchange ends it)
//
// Every 5 s it samples the program's threads (/proc) and the exchanges under
// way at the socket; it prints the samples and, per phase, the threads at the
// start, the most and the last, the asks and the most exchanges under way at
// once. Before the deadlines the threads grew by one a poll (18 to 36 in
// 95 s, up to the task pool's 512).
//
//   silent_daemon_bench [--minutes M]      (default 2 minutes a phase)
//
// The program runs itself again inside tests/support/window-run (a network
// namespace of its own with only loopback up, Xvfb, a session bus). With the
// argument "desk" it is the desktop program.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "child_lines.hpp"
#include "desk_program.hpp"
#include "process_groups.hpp"
#include "runtime_state.hpp"
#include "shell.hpp"
#include "standin/server.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

namespace process = veltrane::process;
using veltrane::runtime::mobile::testing::ChildLines;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kInside = "VELTRANE_SILENT_DAEMON_BENCH_INSIDE";
constexpr auto kSample = 5s;


struct Phase {
  const char* name;
  veltrane::standin::Fault fault;
};

int run_bench(const char* self, int minutes) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() /
                                    ("silent-daemon-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "state");
  const std::string socket = (tmp / "control.sock").string();
  veltrane::standin::ServerOptions options;
  options.drip_interval = 1s;
  auto server = veltrane::standin::Server::start(
      veltrane::standin::UnixEndpoint{socket},
      [](const veltrane::standin::Request&) {
        veltrane::standin::Response r;
        r.body = R"({"running":true,"backend":"standin","lanes":[{"id":"chat","state":"ready","pid":4242}],)"
                 R"("models_dir":"/var/lib/veltrane/models"})";
        return r;
      },
      options);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  (*server)->set_fault(veltrane::standin::Fault::Silent);

  process::SpawnOptions desk_options;
  desk_options.argv = {self, "desk"};
  desk_options.env_set = {{"VELTRANE_STATE_DIR", (tmp / "state").string()}, {"VELTRANE_CONTROL_SOCKET", socket}};
  desk_options.env_unset = {"VELTRANE_CONTROL_SOCKET_DEADLINES"};
  desk_options.group = process::Group::Own;
  desk_options.stderr_mode = process::Output::Null;
  ChildLines desk(desk_options, [](const std::string& line) { return line.starts_with("BENCH "); });
  if (!desk.line_after("BENCH pairing_code ", 90s)) {
    std::cerr << "the desk did not start\n";
    return 1;
  }

  const Phase phases[] = {{"silent", veltrane::standin::Fault::Silent},
                          {"drip", veltrane::standin::Fault::DripAfterHead}};
  std::printf("the desk's threads while the control socket holds every exchange (%d min a phase, product deadlines)\n",
              minutes);
  std::printf("%-7s %8s %8s %6s %10s\n", "phase", "seconds", "threads", "asks", "under way");
  struct Summary {
    const char* name;
    int first = 0, most = 0, last = 0;
    std::size_t asks = 0, most_open = 0;
  };
  std::vector<Summary> summaries;
  for (const Phase& phase : phases) {
    (*server)->set_fault(phase.fault);
    (*server)->clear_log();
    Summary s{phase.name};
    const auto start = Clock::now();
    const auto end = start + std::chrono::minutes(minutes);
    for (auto at = start; at <= end; at += kSample) {
      std::this_thread::sleep_until(at);
      const int threads = veltrane::testing::thread_count(desk.pid());
      if (s.first == 0) s.first = threads;
      s.most = std::max(s.most, threads);
      s.last = threads;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      std::printf("%-7s %8lld %8d %6zu %10zu\n", phase.name, static_cast<long long>(seconds), threads,
                  (*server)->connections(), (*server)->open_connections());
      std::fflush(stdout);
    }
    s.asks = (*server)->connections();
    s.most_open = (*server)->most_open_connections();
    summaries.push_back(s);
  }
  std::printf("\n%-7s %14s %12s %12s %6s %16s\n", "phase", "threads first", "threads most", "threads last", "asks",
              "most under way");
  for (const auto& s : summaries) {
    std::printf("%-7s %14d %12d %12d %6zu %16zu\n", s.name, s.first, s.most, s.last, s.asks, s.most_open);
  }
  (*server)->stop();
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "desk") return veltrane::bench::run_desk();
  int minutes = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::getenv(kInside)) return run_bench(self.c_str(), minutes);
  return veltrane::bench::run_inside(WINDOW_RUN, self, {"--minutes", std::to_string(minutes)}, kInside);
}
