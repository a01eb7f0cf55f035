// Round trips of 50 paired phones through the phone bridge on loopback: a
// phone sends a command, the bridge relays it to the desk as
// "rt://mobile-cmd" (and acks it), the desk (one thread, as the page's main
// thread is one) answers through `rt_mobile_push` via the command table, and
// the bridge writes the push to the phone. Next to it, in the same run, a
// plain echo server over the same WebSocket library (Beast, same number of
// worker threads): the same 50 clients, the same messages, echoed at once.
//
// Figures: round-trip median and p99 per message, and messages per second
// over the whole run; the ratio bridge/echo (goal: within 1.3x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "commands/command_table.hpp"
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
constexpr int kMessages = 300;  // per client, after the warm-up
constexpr int kWarmup = 20;
constexpr unsigned kThreads = 4;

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
  double messages_per_second = 0;
  std::string error;
};

// kClients clients in threads of their own; `paired` clients pair first and
// skip the acks.
Run drive(std::uint16_t port, const std::string& code, bool paired) {
  Run run;
  std::mutex mutex;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  std::chrono::steady_clock::time_point start, end;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double> mine;
      try {
        net::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
        beast::flat_buffer buf;
        if (paired) {
          ws.write(net::buffer(R"({"type":"pair","code":")" + code + R"(","device_id":"bench-)" +
                               std::to_string(c) + R"("})"));
          ws.read(buf);
          buf.clear();
        }
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kWarmup + kMessages; ++i) {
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
        ws.next_layer().close();
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        run.error = e.what();
      }
      std::lock_guard lock(mutex);
      run.micros.insert(run.micros.end(), mine.begin(), mine.end());
    });
  }
  while (ready.load() < kClients && run.error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : clients) t.join();
  end = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  run.messages_per_second = static_cast<double>(kClients) * (kWarmup + kMessages) / seconds;
  return run;
}

void BM_MobileBridgeRoundTrip(benchmark::State& state) {
  auto runtime_state = veltrane::runtime::RuntimeState::create();
  auto desk = std::make_shared<Desk>(runtime_state);
  veltrane::runtime::mobile::BridgeOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.threads = kThreads;
  options.page_bases = std::vector<std::filesystem::path>{};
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
    plain = drive(echo.port(), "", false);
    acked = drive(ack_echo.port(), "", true);
    ours = drive(*port, code, true);
    desk->inline_ = true;
    hopless = drive(*port, code, true);
    desk->inline_ = false;
  }
  bridge.stop();
  if (!ours.error.empty() || !plain.error.empty()) {
    state.SkipWithError((ours.error + " " + plain.error).c_str());
    return;
  }
  const Stats a = stats_of(ours.micros);
  const Stats b = stats_of(plain.micros);
  state.counters["median_us"] = a.median_us;
  state.counters["p99_us"] = a.p99_us;
  state.counters["msgs_per_s"] = ours.messages_per_second;
  state.counters["echo_median_us"] = b.median_us;
  state.counters["echo_p99_us"] = b.p99_us;
  state.counters["echo_msgs_per_s"] = plain.messages_per_second;
  std::printf(
      "phone bridge, %d paired phones on loopback, %d messages each (after %d warm-up), %u worker threads:\n"
      "  bridge (relay, ack, desk push): median %.1f us, p99 %.1f us, %.0f messages/s\n"
      "  bridge, desk on the bridge's thread: median %.1f us, p99 %.1f us, %.0f messages/s\n"
      "  plain Beast echo:               median %.1f us, p99 %.1f us, %.0f messages/s\n"
      "  Beast echo with an ack frame:   median %.1f us, p99 %.1f us, %.0f messages/s\n"
      "  ratio bridge/echo: median %.2f, p99 %.2f, throughput %.2f\n"
      "  ratio bridge/echo with ack: median %.2f, p99 %.2f, throughput %.2f\n",
      kClients, kMessages, kWarmup, kThreads, a.median_us, a.p99_us, ours.messages_per_second, stats_of(hopless.micros).median_us,
      stats_of(hopless.micros).p99_us, hopless.messages_per_second, b.median_us, b.p99_us,
      plain.messages_per_second, stats_of(acked.micros).median_us, stats_of(acked.micros).p99_us,
      acked.messages_per_second, a.median_us / b.median_us, a.p99_us / b.p99_us,
      plain.messages_per_second / ours.messages_per_second, a.median_us / stats_of(acked.micros).median_us,
      a.p99_us / stats_of(acked.micros).p99_us, acked.messages_per_second / ours.messages_per_second);
  std::fflush(stdout);
}

BENCHMARK(BM_MobileBridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
