// A streamed chat of 100,000 deltas from the stand-in fabric, read by the
// streamed chat command and, in the same run against the same fabric, by
// curl -N.
//
//   ours  rt_local_runtime_chat_stream through the command table on a
//         display-free runtime: the request, the event splitter, one channel
//         message per delta built as the framework builds it for the page
//         and queued to a stand-in main thread that drains the queue (the
//         page itself is left out)
//   curl  curl -N posting the same body, its output thrown away
//
// The fabric runs in a child process of its own, so the CPU time of this
// process (every thread: the pool's worker, the draining thread) is what our
// side costs, and curl's is its process's. The two take turns for a few
// rounds; the medians are reported, with deltas per second and the ratio of
// CPU times ours / curl (goal: at most 1.5; the program ends with status 3
// when it is missed).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <brisel/headless.hpp>

#include "bridge_protocol.hpp"
#include "commands/command_table.hpp"
#include "goals.hpp"
#include "local_runtime/chat.hpp"
#include "runtime_state.hpp"
#include "standin/fabric.hpp"
#include "veltrane/common/json.hpp"

extern char** environ;

namespace {

constexpr int kDeltas = 100000;
constexpr int kRounds = 3;

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

veltrane::standin::FabricScript long_script() {
  veltrane::standin::FabricScript script;
  script.pieces.clear();
  script.pieces.reserve(kDeltas);
  for (int i = 0; i < kDeltas; ++i) script.pieces.push_back(" tok" + std::to_string(i % 1000));
  script.prompt_tokens = 20;
  script.completion_tokens = kDeltas;
  return script;
}

// The fabric in a child process; its port comes back through a pipe, and
// closing the other pipe ends it.
struct FabricChild {
  pid_t pid = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
};

FabricChild start_fabric_child() {
  int port_pipe[2];
  int stop_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(port_pipe[0]);
    close(stop_pipe[1]);
    auto fabric = veltrane::standin::StandinFabric::start();
    std::uint16_t port = fabric ? (*fabric)->port() : 0;
    if (fabric) (*fabric)->set_script(long_script());
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char c;
    while (read(stop_pipe[0], &c, 1) > 0) {
    }
    if (fabric) (*fabric)->stop();
    _exit(0);
  }
  close(port_pipe[1]);
  close(stop_pipe[0]);
  FabricChild child;
  child.pid = pid;
  child.stop_fd = stop_pipe[1];
  if (read(port_pipe[0], &child.port, sizeof child.port) != sizeof child.port) child.port = 0;
  close(port_pipe[0]);
  return child;
}

// A stand-in for the main thread's queue: channel messages are pushed, and
// a thread drains them in order, as the window's idle handler would.
class MainQueueStandIn {
 public:
  MainQueueStandIn() : thread_([this] { drain(); }) {}
  ~MainQueueStandIn() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool push(std::string item) {
    std::lock_guard lock(mutex_);
    const bool was_empty = items_.empty();
    items_.push_back(std::move(item));
    if (was_empty) cv_.notify_one();
    return true;
  }
  std::size_t drained() {
    std::lock_guard lock(mutex_);
    return drained_;
  }

 private:
  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !items_.empty(); });
      if (items_.empty() && stop_) return;
      std::deque<std::string> batch;
      batch.swap(items_);
      lock.unlock();
      std::size_t bytes = 0;
      for (const auto& item : batch) bytes += item.size();
      benchmark::DoNotOptimize(bytes);
      lock.lock();
      drained_ += batch.size();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  std::size_t drained_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

struct Run {
  double wall = 0;
  double cpu = 0;
  std::size_t deltas = 0;
  std::string error;
};

Run ours_once(const std::string& body_args) {
  Run run;
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  runtime->store().manage(veltrane::runtime::RuntimeState::create());
  brisel::AppHandle app = runtime->handle();
  auto queue = std::make_shared<MainQueueStandIn>();

  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  brisel::json payload;

  brisel::Invoke invoke;
  invoke.name = "rt_local_runtime_chat_stream";
  invoke.args = brisel::json::parse(body_args);
  invoke.args["onDelta"] = brisel::json{{brisel::kChannelMarker, 7}};
  invoke.channels.emplace_back("onDelta", std::make_shared<brisel::Channel>(7, [queue](std::uint64_t seq, const brisel::json& m) {
                                 auto item = brisel::protocol::channel_item(7, seq, m);
                                 return item && queue->push(std::move(*item));
                               }));
  invoke.responder = brisel::Responder([&](bool answer_ok, brisel::json p) {
    std::lock_guard lock(mutex);
    answered = true;
    ok = answer_ok;
    payload = std::move(p);
    cv.notify_all();
  });

  const double cpu0 = self_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  veltrane::runtime::invoke_handler(invoke, app);
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answered; });
  }
  // Every message drained, as the page would have been handed it.
  while (queue->drained() < static_cast<std::size_t>(kDeltas)) std::this_thread::yield();
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = self_cpu() - cpu0;
  run.deltas = queue->drained();
  if (!ok) run.error = "ours: " + payload.dump();
  return run;
}

Run curl_once(const std::string& url, const std::string& body) {
  Run run;
  std::vector<std::string> args = {"curl", "-N", "-s", "-S", "--fail", "-o", "/dev/null", "-H",
                                   "content-type: application/json", "--data-binary", body, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    run.error = "curl: cannot start";
    return run;
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = "curl: failed";
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu = cpu_seconds(u);
  run.deltas = kDeltas;
  return run;
}

void BM_ChatStream100kDeltas(benchmark::State& state) {
  FabricChild child = start_fabric_child();
  if (child.port == 0) {
    state.SkipWithError("the stand-in fabric did not start");
    return;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(child.port);
  setenv("VELTRANE_FABRIC", base.c_str(), 1);
  veltrane::local_runtime::prepare_chat_http();
  const std::string args = R"({"streamId":"bench","model":"m","messages":[{"role":"user","content":"go"}]})";
  const std::string body = R"({"messages":[{"content":"go","role":"user"}],"model":"m","stream":true})";

  std::vector<double> our_wall, our_cpu, curl_wall, curl_cpu;
  std::string error;
  for (auto _ : state) {
    // One untimed warm-up each, then the rounds in turns.
    ours_once(args);
    curl_once(base + "/v1/chat/completions", body);
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      const Run ours = ours_once(args);
      const Run curl = curl_once(base + "/v1/chat/completions", body);
      error = !ours.error.empty() ? ours.error : curl.error;
      if (ours.deltas != static_cast<std::size_t>(kDeltas)) error = "ours: " + std::to_string(ours.deltas) + " deltas";
      our_wall.push_back(ours.wall);
      our_cpu.push_back(ours.cpu);
      curl_wall.push_back(curl.wall);
      curl_cpu.push_back(curl.cpu);
    }
  }
  close(child.stop_fd);
  waitpid(child.pid, nullptr, 0);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double ow = median(our_wall), oc = median(our_cpu), cw = median(curl_wall), cc = median(curl_cpu);
  state.counters["deltas"] = kDeltas;
  state.counters["deltas_per_s"] = kDeltas / ow;
  state.counters["cpu_ms"] = oc * 1e3;
  state.counters["curl_deltas_per_s"] = kDeltas / cw;
  state.counters["curl_cpu_ms"] = cc * 1e3;
  state.counters["cpu_ratio"] = oc / cc;
  std::printf(
      "streamed chat of %d deltas from the stand-in fabric (median of %d rounds):\n"
      "  ours (command, channel, queue): %.0f deltas/s, wall %.1f ms, CPU %.1f ms\n"
      "  curl -N:                        %.0f deltas/s, wall %.1f ms, CPU %.1f ms\n"
      "  CPU ratio ours/curl: %.2f (goal <= 1.5: %s)\n",
      kDeltas, kRounds, kDeltas / ow, ow * 1e3, oc * 1e3, kDeltas / cw, cw * 1e3, cc * 1e3, oc / cc,
      bench::goal(oc / cc <= 1.5));
  std::fflush(stdout);
}

BENCHMARK(BM_ChatStream100kDeltas)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
