// Peak memory of one tools/call whose reply carries a 30 MB text, against
// the reply's size, over each transport: a child-process server on pipes,
// and an HTTP server answering with a JSON body or with an event stream.
// Each call runs in a fresh process (mcp_memory_probe) so that nothing else
// of the benchmark is counted. Goal: about two copies of the message at the
// peak (peak/size near 2), where the result the caller keeps is one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "veltrane/common/spawn.hpp"

namespace {

constexpr long long kReplyBytes = 30'000'000;
const std::string kServer = std::string(MCP_BENCH_DIR) + "/big_reply_server.py";

// Runs the probe; answers the peak in bytes, or -1 with `error` set.
long long probe(const std::string& transport, const std::string& target, std::string& error) {
  veltrane::process::SpawnOptions options;
  options.argv = {MCP_MEMORY_PROBE, transport, target, std::to_string(kReplyBytes)};
  auto ran = veltrane::process::run(options, std::chrono::seconds(120));
  if (!ran) {
    error = ran.error();
    return -1;
  }
  long long size = 0;
  long long peak = 0;
  if (!ran->status.success() || std::sscanf(ran->out.c_str(), "%lld %lld", &size, &peak) != 2) {
    error = "probe failed: " + ran->err;
    return -1;
  }
  return peak;
}

void report(benchmark::State& state, const char* name, long long peak) {
  const double size_mb = static_cast<double>(kReplyBytes) / 1e6;
  const double peak_mb = static_cast<double>(peak) / 1e6;
  state.counters["reply_MB"] = size_mb;
  state.counters["peak_MB"] = peak_mb;
  state.counters["peak_per_size"] = peak_mb / size_mb;
  std::printf("mcp reply memory, %s: a %.0f MB reply peaked at %.1f MB (%.2f times its size; goal about 2)\n",
              name, size_mb, peak_mb, peak_mb / size_mb);
  std::fflush(stdout);
}

void BM_McpReplyMemoryStdio(benchmark::State& state) {
  long long peak = 0;
  for (auto _ : state) {
    std::string error;
    peak = probe("stdio", kServer, error);
    if (peak < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  report(state, "stdio", peak);
}

// Starts the HTTP server in `mode` and probes it.
void http_case(benchmark::State& state, const char* mode) {
  veltrane::process::SpawnOptions options;
  options.argv = {"python3", kServer, "http", mode};
  options.group = veltrane::process::Group::Own;
  options.stderr_mode = veltrane::process::Output::Null;
  auto server = veltrane::process::spawn(options);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::string line;
  char c = 0;
  while (::read(server->stdout_fd().get(), &c, 1) == 1 && c != '\n') line += c;
  int port = 0;
  if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) {
    state.SkipWithError("the HTTP server did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  long long peak = 0;
  for (auto _ : state) {
    std::string error;
    peak = probe("http", url, error);
    if (peak < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  server->kill_and_reap();
  if (peak >= 0) report(state, mode == std::string("sse") ? "HTTP event stream" : "HTTP JSON body", peak);
}

void BM_McpReplyMemoryHttpJson(benchmark::State& state) { http_case(state, "json"); }
void BM_McpReplyMemoryHttpSse(benchmark::State& state) { http_case(state, "sse"); }

BENCHMARK(BM_McpReplyMemoryStdio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpReplyMemoryHttpJson)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpReplyMemoryHttpSse)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
