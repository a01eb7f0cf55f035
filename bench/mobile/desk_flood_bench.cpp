// Another phone's answer while one paired phone floods the desk: the real
// desktop program (its start-up, its packed desk page in a web view, its
// phone bridge on 8089) against the stand-in daemon (control socket and HTTP
// API on 8088), with two phones over WebSocket. The "honest" phone asks for
// the status and times the answer (from its send to the desk's "status"):
//
//   quiet         nothing else going on (the baseline of the same run)
//   500 reads     once the flooding phone has sent 500 status.read at once
//                 and the bridge has answered the first
//   30 x 1 MiB    likewise, with 30 mode.write of 1 MiB each
//
// and the flood's own time, from its first send until every command has its
// last answer (the desk's status, or a refusal). The conditions take turns in
// rounds, so a change of machine load falls on all alike. Figures: the median
// and the slowest of each, and each flood's median against the quiet one.
//
// The program runs itself again inside tests/support/window-run (a network
// namespace of its own with only loopback up, Xvfb, a session bus): the
// ports are its own and nothing leaves loopback. With the argument "desk" it
// is the desktop program, which prints its pairing code.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app_context.hpp"
#include "child_lines.hpp"
#include "runtime_state.hpp"
#include "shell.hpp"
#include "veltrane/common/spawn.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace process = veltrane::process;
using tcp = net::ip::tcp;
using veltrane::runtime::mobile::testing::ChildLines;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kInside = "VELTRANE_DESK_FLOOD_BENCH_INSIDE";
constexpr const char* kToken = "desk-flood-bench-token";
constexpr int kRounds = 7;
constexpr int kReads = 500;
constexpr int kBig = 30;
constexpr std::size_t kMiB = 1024 * 1024;
// How long any one answer may take before the round counts as failed.
constexpr auto kLimit = 60s;

// Only the lines looked for are kept (the page's console is chatty).
bool wanted_line(const std::string& line) {
  return line.starts_with("BENCH ") || line.starts_with("[standin] ready") ||
         line.find("mobile bridge live") != std::string::npos;
}

struct Message {
  std::string text;
  Clock::time_point at;
};

// A phone on its own strand: messages it receives wait in its inbox; sends
// are written one after another.
class Phone : public std::enable_shared_from_this<Phone> {
 public:
  explicit Phone(net::io_context& ioc) : ws_(net::make_strand(ioc)) {}

  void connect(std::uint16_t port) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", "/");
    ws_.text(true);
    ws_.read_message_max(64 * kMiB);
    read();
  }
  void send(std::string text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->out_.push_back(std::move(text));
      if (self->out_.size() == 1) self->write();
    });
  }
  std::optional<Message> next(std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !inbox_.empty() || closed_; })) return std::nullopt;
    if (inbox_.empty()) return std::nullopt;
    Message m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }
  // Drops what arrives until the phone has been quiet for `quiet`.
  void drain(std::chrono::milliseconds quiet) {
    while (next(quiet)) {
    }
  }
  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      std::lock_guard lock(self->mutex_);
      if (ec) {
        self->closed_ = true;
        self->cv_.notify_all();
        return;
      }
      self->inbox_.push_back({beast::buffers_to_string(self->buf_.data()), Clock::now()});
      self->buf_.clear();
      self->cv_.notify_all();
      self->read();
    });
  }
  void write() {
    ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->out_.pop_front();
      if (!ec && !self->out_.empty()) self->write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> inbox_;
  bool closed_ = false;
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The honest phone's status round trip, from `sent` (milliseconds), or none.
std::optional<double> status_answer(Phone& phone, Clock::time_point sent) {
  for (;;) {
    auto m = phone.next();
    if (!m) return std::nullopt;
    if (has(m->text, R"("type":"status")")) return std::chrono::duration<double, std::milli>(m->at - sent).count();
  }
}

struct Figures {
  std::vector<double> honest_ms;
  std::vector<double> flood_ms;
  int failed = 0;
};

// One flood of `count` commands of `kind` and `bytes` bytes; the honest
// phone asks for the status once the bridge has answered the flood's first.
// A command is done with its last answer: the desk's status for an acked
// status read, the ack for any other kind the desk does not answer, or a
// refusal in place of either.
void flood_round(Phone& honest, Phone& flood, const std::string& kind, std::size_t bytes, int count, Figures& out) {
  const std::string head = R"({"type":")" + kind + R"(","pad":")";
  const std::string text = head + std::string(bytes > head.size() + 2 ? bytes - head.size() - 2 : 0, 'x') + R"("})";
  const bool answered = kind == "status.read";
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) flood.send(text);
  int done = 0;
  auto take = [&](const Message& m) {
    if (has(m.text, R"("type":"ack")")) {
      if (!answered) ++done;
    } else if (has(m.text, R"("type":"error")") || has(m.text, R"("type":"status")")) {
      ++done;
    }
  };
  auto first = flood.next();
  if (!first) {
    ++out.failed;
    return;
  }
  take(*first);
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  Clock::time_point last = first->at;
  while (done < count) {
    auto m = flood.next();
    if (!m) break;
    take(*m);
    last = m->at;
  }
  asker.join();
  if (!honest_ms || done < count) {
    ++out.failed;
    return;
  }
  out.honest_ms.push_back(*honest_ms);
  out.flood_ms.push_back(std::chrono::duration<double, std::milli>(last - start).count());
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

int run_bench(const char* self) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() /
                                    ("desk-flood-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "state");
  const std::string socket = (tmp / "control.sock").string();
  {
    std::ofstream token(tmp / "state" / "proxy-token");
    token << kToken << "\n";
  }
  std::filesystem::permissions(tmp / "state" / "proxy-token", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
  process::SpawnOptions daemon_options;
  daemon_options.argv = {VELTRANE_STANDIN, "--socket", socket, "--http-port", "8088", "--http-token", kToken};
  daemon_options.group = process::Group::Own;
  daemon_options.stderr_mode = process::Output::Null;
  ChildLines daemon(daemon_options, wanted_line);
  if (!daemon.line_after("[standin] ready", 30s)) {
    std::cerr << "the stand-in daemon did not start\n";
    return 1;
  }
  process::SpawnOptions desk_options;
  desk_options.argv = {self, "desk"};
  desk_options.env_set = {{"VELTRANE_STATE_DIR", (tmp / "state").string()}, {"VELTRANE_CONTROL_SOCKET", socket}};
  desk_options.group = process::Group::Own;
  desk_options.stderr_mode = process::Output::Null;
  ChildLines desk(desk_options, wanted_line);
  const auto code = desk.line_after("BENCH pairing_code ", 90s);
  if (!code || !desk.line_after("[mobile-ws] Veltrane mobile bridge live", 30s)) {
    std::cerr << "the desk did not start\n";
    return 1;
  }

  net::io_context ioc;
  auto guard = net::make_work_guard(ioc);
  std::thread io([&] { ioc.run(); });
  auto honest = std::make_shared<Phone>(ioc);
  auto flood = std::make_shared<Phone>(ioc);
  int status = 0;
  try {
    for (auto& [phone, id] : {std::pair{honest, "honest"}, std::pair{flood, "flood"}}) {
      phone->connect(8089);
      phone->send(R"({"type":"pair","code":")" + *code + R"(","device_id":")" + id + R"("})");
      auto paired = phone->next();
      if (!paired || !has(paired->text, R"("type":"paired")")) throw std::runtime_error(std::string(id) + " did not pair");
    }
    // The desk page answers once it has booted.
    bool booted = false;
    for (int i = 0; i < 60 && !booted; ++i) {
      honest->send(R"({"type":"status.read"})");
      booted = status_answer(*honest, Clock::now()).has_value();
    }
    if (!booted) throw std::runtime_error("the desk page did not answer");
    honest->drain(500ms);

    Figures quiet, reads, big;
    for (int round = 0; round < kRounds; ++round) {
      const auto sent = Clock::now();
      honest->send(R"({"type":"status.read"})");
      if (auto ms = status_answer(*honest, sent)) quiet.honest_ms.push_back(*ms);
      else ++quiet.failed;
      honest->drain(300ms);
      flood_round(*honest, *flood, "status.read", 40, kReads, reads);
      honest->drain(300ms);
      flood->drain(300ms);
      flood_round(*honest, *flood, "mode.write", kMiB, kBig, big);
      honest->drain(300ms);
      flood->drain(300ms);
    }
    const double base = median(quiet.honest_ms);
    std::printf("another phone's status answer while one phone floods the desk (%d rounds; ms)\n", kRounds);
    std::printf("%-26s %10s %10s %8s %14s %7s\n", "", "median", "slowest", "x quiet", "flood median", "failed");
    std::printf("%-26s %10.1f %10.1f %8s %14s %7d\n", "quiet", base, slowest(quiet.honest_ms), "1.0", "-", quiet.failed);
    const struct {
      const char* name;
      const Figures* f;
    } rows[] = {{"500 status.read", &reads}, {"30 mode.write of 1 MiB", &big}};
    for (const auto& row : rows) {
      std::printf("%-26s %10.1f %10.1f %8.1f %14.1f %7d\n", row.name, median(row.f->honest_ms),
                  slowest(row.f->honest_ms), base > 0 ? median(row.f->honest_ms) / base : 0, median(row.f->flood_ms),
                  row.f->failed);
      if (row.f->failed) status = 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "desk flood bench: " << e.what() << "\n";
    status = 1;
  }
  honest->close();
  flood->close();
  guard.reset();
  io.join();
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return status;
}

// The desktop program as shipped, printing its pairing code once its set-up
// has started the phone bridge.
int run_desk() {
  veltrane::runtime::ContextFactory factory = [] { return veltrane::runtime::build_context(); };
  veltrane::runtime::StartedHook on_started = [](brisel::AppHandle& app) {
    if (auto state = app.state<veltrane::runtime::RuntimeState>()) {
      std::printf("BENCH pairing_code %s\n", state->pairing->copy().code.c_str());
    }
    std::fflush(stdout);
  };
  const int status = veltrane::runtime::program_main(factory, on_started);
  std::fflush(stdout);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "desk") return run_desk();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::getenv(kInside)) return run_bench(self.c_str());
  process::SpawnOptions o;
  o.argv = {WINDOW_RUN, self};
  o.env_set = {{kInside, "1"}};
  o.group = process::Group::Own;
  o.stdout_mode = process::Output::Inherit;
  o.stderr_mode = process::Output::Inherit;
  auto child = process::spawn(o);
  if (!child) {
    std::cerr << child.error() << "\n";
    return 1;
  }
  auto status = child->wait();
  return status && status->code == 0 ? 0 : 1;
}
