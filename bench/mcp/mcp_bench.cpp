// tools/call round trip over stdio against the reference "everything"
// server, 1,000 sequential calls each, in one run and against the same
// server program:
// - our client;
// - the official TypeScript SDK client (bench/mcp/sdk_client.mjs);
// - the floor: no client, a bare loop writing a line and reading the reply,
//   which shows what the server and the pipes cost by themselves.
// Reports the median and the 99th percentile of each and the ratios ours /
// SDK (goal: median at most 1.0, p99 at most 0.5; the program ends with
// status 3 when one is missed).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "goals.hpp"
#include "latency_stats.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/mcp/client.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kCalls = 1000;
constexpr int kWarmUp = 50;

const std::string kServerScript =
    std::string(VELTRANE_SOURCE_DIR) +
    "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

using bench::Stats;
using bench::stats_of;

const veltrane::json kEcho = {{"message", "hello"}};

// Our client: connect, warm up, then time each call.
std::vector<double> our_calls(std::string& error) {
  veltrane::mcp::ConnectRequest request;
  request.server_id = "bench";
  request.transport = "stdio";
  request.command = "node";
  request.args = std::vector<std::string>{kServerScript, "stdio"};
  request.client_version = "1.5.1";
  auto tools = veltrane::mcp::mcp_connect(request);
  if (!tools) {
    error = "connect: " + tools.error();
    return {};
  }
  std::vector<double> micros;
  micros.reserve(kCalls);
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = veltrane::mcp::mcp_call_tool("bench", "echo", kEcho);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!result) {
      error = "call: " + result.error();
      break;
    }
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  veltrane::mcp::mcp_disconnect("bench");
  return micros;
}

// The floor: no client at all, one thread writing each request line to the
// server's input and reading its output until the reply line, then the next.
// What is left between this and our client is the client's own cost.
std::vector<double> floor_calls(std::string& error) {
  veltrane::process::SpawnOptions options;
  options.argv = {"node", kServerScript, "stdio"};
  options.group = veltrane::process::Group::Own;
  options.stdin_mode = veltrane::process::Stdin::Pipe;
  options.stderr_mode = veltrane::process::Output::Null;
  auto child = veltrane::process::spawn(options);
  if (!child) {
    error = "floor: " + child.error();
    return {};
  }
  const int in = child->stdin_fd().get();
  const int out = child->stdout_fd().get();
  std::string pending;
  // Sends one request and reads lines until its reply.
  auto round_trip = [&](std::int64_t id, const char* method, veltrane::json params) {
    const veltrane::json request = {
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!veltrane::process::write_all(in, veltrane::dump_json(request) + "\n")) return false;
    char buf[65536];
    for (;;) {
      const std::size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        auto message = veltrane::parse_json(std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
        if (message && message->value("id", veltrane::json()) == id) return true;
        continue;
      }
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  std::vector<double> micros;
  const veltrane::json init = {{"protocolVersion", "2025-06-18"},
                               {"capabilities", veltrane::json::object()},
                               {"clientInfo", {{"name", "floor"}, {"version", "1"}}}};
  if (!round_trip(1, "initialize", init) ||
      !veltrane::process::write_all(
          in, R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n")) {
    error = "floor: the server did not start";
    return {};
  }
  const veltrane::json call = {{"name", "echo"}, {"arguments", kEcho}};
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!round_trip(i + 2, "tools/call", call)) {
      error = "floor: the server stopped answering";
      break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  child->kill_and_reap();
  return micros;
}

// The SDK client, in its own node process.
std::vector<double> sdk_calls(std::string& error) {
  veltrane::process::SpawnOptions options;
  options.argv = {"node", MCP_SDK_CLIENT, kServerScript, std::to_string(kCalls),
                  std::to_string(kWarmUp)};
  options.group = veltrane::process::Group::Own;
  auto run = veltrane::process::run(options, 300s);
  if (!run) {
    error = "sdk client: " + run.error();
    return {};
  }
  if (!run->status.success()) {
    error = "sdk client failed: " + run->err;
    return {};
  }
  auto parsed = veltrane::parse_json(run->out);
  if (!parsed || !(*parsed)["micros"].is_array()) {
    error = "sdk client output: " + run->out.substr(0, 200);
    return {};
  }
  std::vector<double> micros;
  for (const auto& v : (*parsed)["micros"]) micros.push_back(v.get<double>());
  return micros;
}

void BM_McpToolsCallStdio(benchmark::State& state) {
  if (!std::filesystem::exists(kServerScript)) {
    state.SkipWithError("reference servers not installed: run scripts/setup (npm ci)");
    return;
  }
  Stats ours;
  Stats sdk;
  Stats floor;
  for (auto _ : state) {
    std::string error;
    const std::vector<double> our_micros = our_calls(error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::vector<double> sdk_micros = sdk_calls(error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::vector<double> floor_micros = floor_calls(error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    ours = stats_of(our_micros);
    sdk = stats_of(sdk_micros);
    floor = stats_of(floor_micros);
  }
  const double median_ratio = ours.median_us / sdk.median_us;
  const double p99_ratio = ours.p99_us / sdk.p99_us;
  state.counters["calls"] = kCalls;
  state.counters["median_us"] = ours.median_us;
  state.counters["p99_us"] = ours.p99_us;
  state.counters["sdk_median_us"] = sdk.median_us;
  state.counters["sdk_p99_us"] = sdk.p99_us;
  state.counters["floor_median_us"] = floor.median_us;
  state.counters["floor_p99_us"] = floor.p99_us;
  state.counters["median_ratio"] = median_ratio;
  state.counters["p99_ratio"] = p99_ratio;
  std::printf(
      "mcp tools/call over stdio, %d sequential calls each:\n"
      "  ours: median %.1f us, p99 %.1f us\n"
      "  SDK:  median %.1f us, p99 %.1f us\n"
      "  floor (bare pipe loop, no client): median %.1f us, p99 %.1f us\n"
      "  ratio ours/SDK: median %.2f (goal <= 1.0: %s), p99 %.2f (goal <= 0.5: %s)\n",
      kCalls, ours.median_us, ours.p99_us, sdk.median_us, sdk.p99_us, floor.median_us,
      floor.p99_us, median_ratio,
      bench::goal(median_ratio <= 1.0), p99_ratio, bench::goal(p99_ratio <= 0.5));
  std::fflush(stdout);
}

BENCHMARK(BM_McpToolsCallStdio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
