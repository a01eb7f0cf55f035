// Round trips of 50 paired phones through the phone bridge on loopback: a
// phone sends a command, the bridge relays it to the desk as
// "rt://mobile-cmd" (and acks it), the desk (one thread, as the page's main
// thread is one) answers through `rt_mobile_push` via the command table, and
// the bridge writes the push to the phone. Next to it, in the same run, a
// Beast echo server (the same WebSocket library, the same number of worker
// threads) that first answers each text with an ack frame, as the bridge
// does, then echoes it: the same 50 clients, the same messages. For scale
// also a plain echo (no ack) and the bridge with the desk answering on the
// bridge's own thread (no hop to the desk's thread).
//
// The bridge keeps at most 8 paired sessions from one address (64 in all),
// so the phones come from as many loopback addresses as that asks for:
// 127.0.0.2, 127.0.0.3, ... (127.0.0.0/8 is all loopback on Linux), eight
// to an address; the echo servers' clients come from the same addresses.
//
// The sides take turns in rounds, so a change of machine load in the middle
// of the run falls on all of them alike. Figures: round-trip median and p99
// per message, messages per second over the whole run, and the servers' CPU
// time and context switches per message (the process's, less what the
// client threads used). Goal: the bridge within 1.15x the echo with the ack,
// at the median and at the p99; the program ends with status 3 when it is
// missed.
//
// MOBILE_BENCH_ONLY=bridge|ack|echo|inline runs that side alone (for
// profilers: callgrind, strace -c, perf stat).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "commands/command_table.hpp"
#include "goals.hpp"
#include "latency_stats.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using bench::Stats;
using bench::stats_of;

constexpr int kClients = 50;
constexpr int kMessages = 300;  // per client and side, over all rounds
constexpr int kRounds = 3;
constexpr int kWarmup = 20;  // per client and round
constexpr unsigned kThreads = 4;
// The bridge's round trip against the echo with the ack, at the median and
// at the p99.
constexpr double kGoal = 1.15;

// The desk: events arrive on the bridge's threads and are answered one by
// one on the desk's own thread, through the command table.
class Desk : public brisel::Runtime, public std::enable_shared_from_this<Desk> {
 public:
  explicit Desk(std::shared_ptr<veltrane::runtime::RuntimeState> state) {
    states_.manage(std::move(state));
    thread_ = std::thread([this] { loop(); });
  }
  ~Desk() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void emit(const std::string& event, const brisel::json& payload) override {
    if (event != "rt://mobile-cmd") return;
    if (inline_) {
      answer(payload);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(payload);
    }
    cv_.notify_one();
  }
  void post_main(brisel::Task fn) override { fn(); }
  void spawn(brisel::Task fn) override { fn(); }
  void exit() override {}
  const brisel::StateStore& states() const override { return states_; }

 private:
  void loop() {
    for (;;) {
      brisel::json event;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      answer(event);
    }
  }
  void answer(const brisel::json& event) {
    auto app = brisel::AppHandle(weak_from_this());
    {
      brisel::Invoke invoke;
      invoke.name = "rt_mobile_push";
      invoke.args = brisel::json::object();
      invoke.args["deviceId"] = event["device_id"];
      invoke.args["msg"] = event["payload"];
      invoke.responder = brisel::Responder([](bool, brisel::json) {});
      veltrane::runtime::invoke_handler(invoke, app);
    }
  }
  brisel::StateStore states_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<brisel::json> queue_;
  bool stop_ = false;
  std::thread thread_;

 public:
  // Answers on the bridge's own thread instead of the desk's (to measure the
  // hop to the desk's thread).
  bool inline_ = false;
};

// A plain echo server over Beast: every text is written back at once.
// With `ack`, each text is first answered with a small ack frame, as the
// bridge does, and then echoed.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  EchoSession(tcp::socket s, bool ack) : ws_(std::move(s)), ack_(ack) {
    beast::error_code ignored;
    ws_.next_layer().socket().set_option(tcp::no_delay(true), ignored);
  }
  void run() {
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->ws_.text(true);
      if (!self->ack_) return self->echo();
      self->ws_.async_write(net::buffer(kAck), [self](beast::error_code e, std::size_t) {
        if (!e) self->echo();
      });
    });
  }
  void echo() {
    ws_.async_write(buf_.data(), [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return;
      self->buf_.clear();
      self->read();
    });
  }
  static constexpr std::string_view kAck = R"({"kind":"bench","type":"ack"})";
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  bool ack_;
};

class EchoServer {
 public:
  explicit EchoServer(bool ack) : ack_(ack), ioc_(kThreads), acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    accept();
    for (unsigned i = 0; i < kThreads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~EchoServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<EchoSession>(std::move(s), ack_)->run();
      accept();
    });
  }
  bool ack_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

struct Run {
  std::vector<double> micros;
  double seconds = 0;
  long messages = 0;
  // The servers' share of the process's CPU time and context switches.
  double server_cpu_us = 0;
  long server_switches = 0;
  std::string error;

  void add(const Run& other) {
    micros.insert(micros.end(), other.micros.begin(), other.micros.end());
    seconds += other.seconds;
    messages += other.messages;
    server_cpu_us += other.server_cpu_us;
    server_switches += other.server_switches;
    if (error.empty()) error = other.error;
  }
  double messages_per_second() const { return seconds > 0 ? static_cast<double>(messages) / seconds : 0; }
  double cpu_per_message() const { return messages > 0 ? server_cpu_us / static_cast<double>(messages) : 0; }
  double switches_per_message() const {
    return messages > 0 ? static_cast<double>(server_switches) / static_cast<double>(messages) : 0;
  }
};

struct Usage {
  double cpu_us = 0;
  long switches = 0;
};

Usage usage_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The loopback address client `c` connects from: as many clients to an
// address as the bridge keeps paired sessions from one.
std::string client_address(int c) {
  const auto per_address = static_cast<int>(veltrane::runtime::mobile::BridgeOptions{}.max_paired_per_address);
  return "127.0.0." + std::to_string(2 + c / per_address);
}

// kClients clients in threads of their own; `paired` clients pair first and
// skip the acks.
Run drive(std::uint16_t port, const std::string& code, bool paired, int messages) {
  Run run;
  std::mutex mutex;
  std::mutex connecting;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  Usage client_usage;
  std::chrono::steady_clock::time_point start, end;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      Usage before, after;
      try {
        net::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        beast::flat_buffer buf;
        {
          // One client at a time connects and pairs: the bridge lets only so
          // many connections from one address wait unpaired.
          std::lock_guard turn(connecting);
          ws.next_layer().open(tcp::v4());
          ws.next_layer().bind(tcp::endpoint(net::ip::make_address(client_address(c)), 0));
          ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
          ws.handshake("127.0.0.1", "/");
          ws.text(true);
          if (paired) {
            ws.write(net::buffer(R"({"type":"pair","code":")" + code + R"(","device_id":"bench-)" +
                                 std::to_string(c) + R"("})"));
            ws.read(buf);
            buf.clear();
          }
        }
        ++ready;
        while (!go.load()) std::this_thread::yield();
        before = usage_of(RUSAGE_THREAD);
        for (int i = 0; i < kWarmup + messages; ++i) {
          const std::string msg = R"({"type":"bench","seq":)" + std::to_string(i) + R"(,"body":"0123456789abcdef"})";
          const auto t0 = std::chrono::steady_clock::now();
          ws.write(net::buffer(msg));
          for (;;) {
            ws.read(buf);
            const std::string got = beast::buffers_to_string(buf.data());
            buf.clear();
            // the bridge's ack comes too; the round trip ends with the push
            if (!paired || got.find("\"ack\"") == std::string::npos) break;
          }
          const auto t1 = std::chrono::steady_clock::now();
          if (i >= kWarmup) mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        after = usage_of(RUSAGE_THREAD);
        ws.next_layer().close();
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        run.error = e.what();
      }
      std::lock_guard lock(mutex);
      run.micros.insert(run.micros.end(), mine.begin(), mine.end());
      client_usage.cpu_us += after.cpu_us - before.cpu_us;
      client_usage.switches += after.switches - before.switches;
    });
  }
  while (ready.load() < kClients && run.error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Usage process_before = usage_of(RUSAGE_SELF);
  start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : clients) t.join();
  end = std::chrono::steady_clock::now();
  const Usage process_after = usage_of(RUSAGE_SELF);
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.messages = static_cast<long>(kClients) * (kWarmup + messages);
  run.server_cpu_us = process_after.cpu_us - process_before.cpu_us - client_usage.cpu_us;
  run.server_switches = process_after.switches - process_before.switches - client_usage.switches;
  return run;
}

bool wanted(const char* side) {
  const char* only = std::getenv("MOBILE_BENCH_ONLY");
  return only == nullptr || *only == '\0' || std::string_view(only) == side;
}

// "met" or "MISSED"; a miss ends the program with status 3.
const char* verdict(double ratio) { return bench::goal(ratio <= kGoal); }

void BM_MobileBridgeRoundTrip(benchmark::State& state) {
  auto runtime_state = veltrane::runtime::RuntimeState::create();
  auto desk = std::make_shared<Desk>(runtime_state);
  veltrane::runtime::mobile::BridgeOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.threads = kThreads;
  options.page_bases = std::vector<std::filesystem::path>{};
  if (static_cast<std::size_t>(kClients) > options.max_paired) {
    state.SkipWithError("more phones than the bridge keeps paired sessions");
    return;
  }
  veltrane::runtime::mobile::MobileBridge bridge(brisel::AppHandle(desk), runtime_state->pairing, options);
  auto port = bridge.start();
  if (!port) {
    state.SkipWithError(port.error().c_str());
    return;
  }
  EchoServer echo(false);
  EchoServer ack_echo(true);
  const std::string code = runtime_state->pairing->copy().code;

  Run ours, plain, hopless, acked;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (wanted("echo")) plain.add(drive(echo.port(), "", false, kMessages / kRounds));
      if (wanted("ack")) acked.add(drive(ack_echo.port(), "", true, kMessages / kRounds));
      if (wanted("bridge")) ours.add(drive(*port, code, true, kMessages / kRounds));
      if (wanted("inline")) {
        desk->inline_ = true;
        hopless.add(drive(*port, code, true, kMessages / kRounds));
        desk->inline_ = false;
      }
    }
  }
  bridge.stop();
  for (const Run* run : {&ours, &plain, &hopless, &acked}) {
    if (!run->error.empty()) {
      state.SkipWithError(run->error.c_str());
      return;
    }
  }
  const auto row = [](const char* name, const Run& run) {
    if (run.micros.empty()) return;
    const Stats s = stats_of(run.micros);
    std::printf("  %-38s median %6.1f us, p99 %6.1f us, %6.0f messages/s; servers %5.2f us CPU and %4.2f context "
                "switches per message\n",
                name, s.median_us, s.p99_us, run.messages_per_second(), run.cpu_per_message(), run.switches_per_message());
  };
  std::printf("phone bridge, %d paired phones on loopback, %d messages each (in %d rounds, each after %d warm-up), "
              "%u worker threads:\n",
              kClients, kMessages, kRounds, kWarmup, kThreads);
  row("bridge (relay, ack, desk push):", ours);
  row("bridge, desk on the bridge's thread:", hopless);
  row("plain Beast echo:", plain);
  row("Beast echo with an ack frame:", acked);
  const Stats a = stats_of(ours.micros);
  const Stats b = stats_of(plain.micros);
  const Stats c = stats_of(acked.micros);
  state.counters["median_us"] = a.median_us;
  state.counters["p99_us"] = a.p99_us;
  state.counters["msgs_per_s"] = ours.messages_per_second();
  state.counters["echo_median_us"] = b.median_us;
  state.counters["echo_p99_us"] = b.p99_us;
  state.counters["ack_echo_median_us"] = c.median_us;
  state.counters["ack_echo_p99_us"] = c.p99_us;
  if (!ours.micros.empty() && !plain.micros.empty()) {
    std::printf("  ratio bridge/echo: median %.2f, p99 %.2f, throughput %.2f\n", a.median_us / b.median_us,
                a.p99_us / b.p99_us, plain.messages_per_second() / ours.messages_per_second());
  }
  if (!ours.micros.empty() && !acked.micros.empty()) {
    const double median_ratio = a.median_us / c.median_us;
    const double p99_ratio = a.p99_us / c.p99_us;
    state.counters["median_ratio"] = median_ratio;
    state.counters["p99_ratio"] = p99_ratio;
    std::printf("  ratio bridge/echo with ack: median %.2f (goal <= %.2f: %s), p99 %.2f (goal <= %.2f: %s), "
                "throughput %.2f, server CPU %.2f\n",
                median_ratio, kGoal, verdict(median_ratio), p99_ratio, kGoal, verdict(p99_ratio),
                acked.messages_per_second() / ours.messages_per_second(),
                ours.cpu_per_message() / acked.cpu_per_message());
  }
  std::fflush(stdout);
}

BENCHMARK(BM_MobileBridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
