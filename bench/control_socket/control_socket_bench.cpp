// Admin round trip over the daemon's control socket: a status request
// (GET /admin/status) against the stand-in daemon, made by our client
// transport and, in the same run against the same socket, by curl.
//
//   ours          local_runtime::admin_at, timed around each call (connect,
//                 write, read to end of stream, parse the JSON body)
//   curl          one curl process making all the requests one after another
//                 (--unix-socket, the same headers), each timed by curl itself
//                 (time_total), so process start-up is not counted
//   curl process  one curl process per request, timed from spawn to exit, for
//                 scale: what a shell script calling curl pays
//
// The two sides take turns in rounds (our requests, then one curl process's),
// so a change of machine load in the middle of the run falls on both alike;
// each round starts with a few untimed requests. Every reply must be a 200.
// Reports the median and the 99th percentile of each, and the ratios
// ours / curl (goal: both at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "latency_stats.hpp"
#include "local_runtime/control_socket.hpp"
#include "standin/daemon.hpp"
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

void BM_ControlSocketStatusRoundTrip(benchmark::State& state) {
  veltrane::standin::DaemonOptions options;
  options.control_socket = veltrane::standin::fresh_socket_dir() / "runtime.sock";
  options.demo_state = true;  // a status document with two lanes
  auto daemon = veltrane::standin::StandinDaemon::start(std::move(options));
  if (!daemon) {
    state.SkipWithError(("stand-in: " + daemon.error()).c_str());
    return;
  }
  const std::string socket = (*daemon)->control_socket().string();

  Stats ours, curl, curl_process;
  for (auto _ : state) {
    std::string error;
    std::vector<double> our_micros, curl_micros;
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      our_requests(socket, our_micros, error);
      if (error.empty()) curl_requests(socket, curl_micros, error);
    }
    const auto process_micros = error.empty() ? curl_process_requests(socket, error) : std::vector<double>{};
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    ours = stats_of(our_micros);
    curl = stats_of(curl_micros);
    curl_process = stats_of(process_micros);
  }
  (*daemon)->stop();
  std::filesystem::remove_all((*daemon)->control_socket().parent_path());

  const double median_ratio = ours.median_us / curl.median_us;
  const double p99_ratio = ours.p99_us / curl.p99_us;
  state.counters["requests"] = kRequests;
  state.counters["median_us"] = ours.median_us;
  state.counters["p99_us"] = ours.p99_us;
  state.counters["curl_median_us"] = curl.median_us;
  state.counters["curl_p99_us"] = curl.p99_us;
  state.counters["median_ratio"] = median_ratio;
  state.counters["p99_ratio"] = p99_ratio;
  std::printf(
      "control socket GET /admin/status against the stand-in daemon:\n"
      "  ours:         median %.1f us, p99 %.1f us (%d requests)\n"
      "  curl:         median %.1f us, p99 %.1f us (%d requests, %d per process, curl's own timing)\n"
      "  curl process: median %.1f us, p99 %.1f us (%d requests, one process each)\n"
      "  ratio ours/curl: median %.2f (goal <= 1.0: %s), p99 %.2f (goal <= 1.0: %s)\n",
      ours.median_us, ours.p99_us, kRequests, curl.median_us, curl.p99_us, kRequests, kPerRound, curl_process.median_us,
      curl_process.p99_us, kProcessRequests, median_ratio, median_ratio <= 1.0 ? "met" : "MISSED", p99_ratio,
      p99_ratio <= 1.0 ? "met" : "MISSED");
  std::fflush(stdout);
}

BENCHMARK(BM_ControlSocketStatusRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
