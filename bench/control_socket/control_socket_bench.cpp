// Admin round trip over the daemon's control socket: a status request
// (GET /admin/status) against the stand-in daemon, made by our client
// transport and, in the same run against the same socket, by curl.
//
// The stand-in runs as a process of its own (the veltrane-standin program),
// as the daemon does, so that every client meets it alike. Inside this
// program's process it would share the process with our client and the bare
// one but not with curl: each of its connection threads hands its stack back
// to the system as it ends, which interrupts the other threads of its
// process, ours among them.
//
//   ours          local_runtime::admin_at, timed around each call (connect,
//                 write, read to end of stream, parse the JSON body)
//   curl          one curl process making all the requests one after another
//                 (--unix-socket, the same headers), each timed by curl itself
//                 (time_total), so process start-up is not counted
//   curl process  one curl process per request, timed from spawn to exit, for
//                 scale: what a shell script calling curl pays
//   bare          the same request bytes over a plain connection, nothing
//                 checked or parsed: read to end of stream, as every client
//                 of the control socket must (the daemon's close ends the
//                 reply), and read only until the head's content-length has
//                 arrived, as curl does. Their difference is the wait for the
//                 daemon's close; ours less the first is our client's own
//                 work, most of it building the JSON value, which curl does
//                 not do.
//
// The sides take turns in rounds (our requests, one curl process's, the two
// bare ones), so a change of machine load in the middle of the run falls on
// all alike, and the side that goes first moves on by one each round: in a
// fixed order our client always ran just after the bare client that stops at
// the content-length and curl just after our client, so whatever the
// stand-in still had to finish from the side before (its connection threads
// ending, the last closes) fell on the same side in every round. Each round
// starts with a few untimed requests. Every reply must be a 200.
// Reports the median and the 99th percentile of each, and the ratios
// ours / curl (goal: both at most 1.0; the program ends with status 3 when
// one is missed).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "goals.hpp"
#include "latency_stats.hpp"
#include "local_runtime/control_socket.hpp"
#include "standin/raw_client.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int kPerRound = 100;
constexpr int kRequests = kRounds * kPerRound;
constexpr int kWarmUp = 5;  // per round
constexpr int kProcessRequests = 200;
constexpr const char* kUrl = "http://veltraned/admin/status";

using bench::Stats;
using bench::stats_of;

// One round of ours, appended to `micros`.
void our_requests(const std::string& socket, std::vector<double>& micros, std::string& error) {
  for (int i = 0; i < kWarmUp + kPerRound; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = veltrane::local_runtime::admin_at(socket, "GET", "/admin/status");
    const auto took = std::chrono::steady_clock::now() - start;
    if (!reply || !reply->is_object()) {
      error = "our client: " + (reply ? std::string("not a status document") : reply.error());
      return;
    }
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
}

// One bare round trip: connect, write `request`, read to end of stream or,
// with `to_length`, only until the body the head announces has arrived.
// Returns whether the reply is a 200.
bool bare_round_trip(const std::string& socket, const std::string& request, bool to_length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  std::string reply;
  std::size_t want = std::string::npos;  // the whole reply's length, once the head is in
  char chunk[16384];
  while (ok && reply.size() < want) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(got));
    if (to_length && want == std::string::npos) {
      // The stand-in's head, as it writes it: "content-length: <n>".
      const auto end = reply.find("\r\n\r\n");
      const auto at = reply.find("\r\ncontent-length: ");
      std::size_t length = 0;
      if (end != std::string::npos && at != std::string::npos && at < end &&
          std::from_chars(reply.data() + at + 18, reply.data() + end, length).ec == std::errc()) {
        want = end + 4 + length;
      }
    }
  }
  ::close(fd);
  return ok && reply.rfind("HTTP/1.1 200 ", 0) == 0;
}

// One round of bare round trips, appended to `micros`.
void bare_requests(const std::string& socket, bool to_length, std::vector<double>& micros, std::string& error) {
  const std::string request = veltrane::standin::admin_request("GET", "/admin/status");
  for (int i = 0; i < kWarmUp + kPerRound; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = bare_round_trip(socket, request, to_length);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      error = "bare client: no 200 reply";
      return;
    }
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
}

// curl with the request our client writes: Host from the URL, and the same
// Connection and content headers; its own User-Agent and Accept removed.
std::vector<std::string> curl_argv(const std::string& socket) {
  return {"curl", "--silent", "--unix-socket", socket, "-H", "Connection: close", "-H",
          "content-type: application/json", "-H", "content-length: 0", "-H", "User-Agent:", "-H", "Accept:"};
}

// One round of curl (one process), appended to `micros`.
void curl_requests(const std::string& socket, std::vector<double>& micros, std::string& error) {
  veltrane::process::SpawnOptions options;
  options.argv = curl_argv(socket);
  // One line per transfer on standard error; bodies go to standard output.
  options.argv.push_back("--write-out");
  options.argv.push_back("%{stderr}%{http_code} %{time_total}\n");
  for (int i = 0; i < kWarmUp + kPerRound; ++i) options.argv.push_back(kUrl);
  auto run = veltrane::process::run(options, 300s);
  if (!run || !run->status.success()) {
    error = "curl: " + (run ? run->err.substr(0, 200) : run.error());
    return;
  }
  std::istringstream lines(run->err);
  int code = 0;
  double seconds = 0;
  int transfers = 0;
  for (; lines >> code >> seconds; ++transfers) {
    if (code != 200) {
      error = "curl: status " + std::to_string(code);
      return;
    }
    if (transfers >= kWarmUp) micros.push_back(seconds * 1e6);
  }
  if (transfers != kWarmUp + kPerRound) error = "curl: missing transfer times";
}

std::vector<double> curl_process_requests(const std::string& socket, std::string& error) {
  std::vector<double> micros;
  for (int i = 0; i < kProcessRequests + 10; ++i) {
    veltrane::process::SpawnOptions options;
    options.argv = curl_argv(socket);
    options.argv.push_back("--fail");
    options.argv.push_back(kUrl);
    const auto start = std::chrono::steady_clock::now();
    auto run = veltrane::process::run(options, 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!run || !run->status.success()) {
      error = "curl process: " + (run ? run->err.substr(0, 200) : run.error());
      return {};
    }
    if (i >= 10) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  return micros;
}

// The stand-in daemon as a program of its own, with its demo state (a
// status document with two lanes), serving `socket`; killed with its group
// when this ends.
class StandinProcess {
 public:
  static std::optional<StandinProcess> start(const std::string& socket, std::string& error) {
    veltrane::process::SpawnOptions options;
    options.argv = {VELTRANE_STANDIN, "--socket", socket};
    options.group = veltrane::process::Group::Own;
    options.stdout_mode = veltrane::process::Output::Null;
    options.stderr_mode = veltrane::process::Output::Null;
    auto child = veltrane::process::spawn(options);
    if (!child) {
      error = "stand-in: " + child.error();
      return std::nullopt;
    }
    StandinProcess standin(std::move(*child));
    // It serves once its socket answers.
    const std::string request = veltrane::standin::admin_request("GET", "/admin/status");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!bare_round_trip(socket, request, false)) {
      if (std::chrono::steady_clock::now() >= until || standin.child_.has_exited()) {
        error = "stand-in: did not serve " + socket;
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return standin;
  }

 private:
  explicit StandinProcess(veltrane::process::Child child) : child_(std::move(child)) {}
  veltrane::process::Child child_;  // killed and reaped when it goes
};

void BM_ControlSocketStatusRoundTrip(benchmark::State& state) {
  const std::filesystem::path dir = veltrane::standin::fresh_socket_dir();
  const std::string socket = (dir / "runtime.sock").string();
  std::string start_error;
  auto daemon = StandinProcess::start(socket, start_error);
  if (!daemon) {
    std::filesystem::remove_all(dir);
    state.SkipWithError(start_error.c_str());
    return;
  }

  Stats ours, curl, curl_process, bare_to_end, bare_to_length;
  for (auto _ : state) {
    std::string error;
    std::vector<double> our_micros, curl_micros, to_end_micros, to_length_micros;
    // No side always runs just after the same other one (see the top).
    const std::function<void()> sides[] = {
        [&] { our_requests(socket, our_micros, error); },
        [&] { curl_requests(socket, curl_micros, error); },
        [&] { bare_requests(socket, false, to_end_micros, error); },
        [&] { bare_requests(socket, true, to_length_micros, error); },
    };
    constexpr int kSides = static_cast<int>(std::size(sides));
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      for (int turn = 0; turn < kSides && error.empty(); ++turn) sides[(round + turn) % kSides]();
    }
    const auto process_micros = error.empty() ? curl_process_requests(socket, error) : std::vector<double>{};
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    ours = stats_of(our_micros);
    curl = stats_of(curl_micros);
    curl_process = stats_of(process_micros);
    bare_to_end = stats_of(to_end_micros);
    bare_to_length = stats_of(to_length_micros);
  }
  daemon.reset();
  std::filesystem::remove_all(dir);

  const double median_ratio = ours.median_us / curl.median_us;
  const double p99_ratio = ours.p99_us / curl.p99_us;
  state.counters["requests"] = kRequests;
  state.counters["median_us"] = ours.median_us;
  state.counters["p99_us"] = ours.p99_us;
  state.counters["curl_median_us"] = curl.median_us;
  state.counters["curl_p99_us"] = curl.p99_us;
  state.counters["bare_end_median_us"] = bare_to_end.median_us;
  state.counters["bare_length_median_us"] = bare_to_length.median_us;
  state.counters["median_ratio"] = median_ratio;
  state.counters["p99_ratio"] = p99_ratio;
  std::printf(
      "control socket GET /admin/status against the stand-in daemon:\n"
      "  ours:         median %.1f us, p99 %.1f us (%d requests)\n"
      "  curl:         median %.1f us, p99 %.1f us (%d requests, %d per process, curl's own timing)\n"
      "  curl process: median %.1f us, p99 %.1f us (%d requests, one process each)\n"
      "  bare, read to end of stream:     median %.1f us, p99 %.1f us (nothing parsed)\n"
      "  bare, read to content-length:    median %.1f us, p99 %.1f us (nothing parsed; curl stops there too)\n"
      "  at the median: the daemon's close %.1f us, our client's own work %.1f us\n"
      "  ratio ours/curl: median %.2f (goal <= 1.0: %s), p99 %.2f (goal <= 1.0: %s)\n"
      "  ratio bare to end of stream/curl: median %.2f, p99 %.2f\n",
      ours.median_us, ours.p99_us, kRequests, curl.median_us, curl.p99_us, kRequests, kPerRound, curl_process.median_us,
      curl_process.p99_us, kProcessRequests, bare_to_end.median_us, bare_to_end.p99_us, bare_to_length.median_us,
      bare_to_length.p99_us, bare_to_end.median_us - bare_to_length.median_us, ours.median_us - bare_to_end.median_us,
      median_ratio, bench::goal(median_ratio <= 1.0), p99_ratio, bench::goal(p99_ratio <= 1.0),
      bare_to_end.median_us / curl.median_us, bare_to_end.p99_us / curl.p99_us);
  std::fflush(stdout);
}

BENCHMARK(BM_ControlSocketStatusRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
