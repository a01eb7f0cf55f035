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
// Then, in rounds of their own, phones that share the desk badly:
//
//   16 sessions     sixteen paired sessions (eight from each of two
//                   addresses) send 500 status.read each at once; the honest
//                   phone asks, and 20 new phones (each from an address of
//                   its own) pair and ask once: how many are served within a
//                   phone's 20 s, and how soon
//   4 stalled reads one phone's four reads on four routes that the daemon
//                   never answers; the honest phone asks after them
//   4 phones go     four phones each with a read on a stalled route (and
//                   more waiting) close their sockets a second after the
//                   honest phone asked, behind them
//
// and phones that multiply themselves, or share a read, to take what is kept
// for others (each from addresses of their own):
//
//   4 stalled POSTs four phones, each one POST on a route that the daemon
//                   never answers (a night, a pause, an enrich, a continue),
//                   close their sockets a second later; then the honest
//                   phone asks for the status
//   16 ids, 2 addrs sixteen device ids, eight from each of two addresses,
//                   each two reads of attempts on stalled routes; the honest
//                   phone sends job.pause of an id that is no id (refused by
//                   the desk itself, then the jobs): the refusal's time
//   3 reads+field   one phone's three reads on stalled routes, then its
//                   field.open (which reads the jobs as that phone); the
//                   honest phone asks for the status
//
// with the desk program's threads and resident memory before each round and
// after it. And phones that never read:
//
//   16 / 60 silent  paired phones (eight from each address) that offer a
//                   receive window of 4 KiB and read nothing after pairing,
//                   each asking for the same 15 MB file every 2 s for 20 s;
//                   the honest phone asks for the status every 2 s meanwhile
//
// with the resident memory of the desk program and of its web processes
// before, at the most during and 10 s after (the silent phones closed), how
// many silent phones the bridge let go, and the honest phone's answers.
// With "--silent N[,N...]" only these rounds run, with N silent phones each.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app_context.hpp"
#include "child_lines.hpp"
#include "desk_program.hpp"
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
constexpr int kCrowd = 16;
constexpr int kNewcomers = 20;
constexpr int kStalledRounds = 3;
// A stalled route of the stand-in: longer than the benchmark.
constexpr int kStallMs = 600'000;
// Four reads on four routes of their own.
constexpr const char* kStalledReads[][2] = {
    {"/v1/jobs/night-aurora/attempts", R"({"type":"content.list","id":"night-aurora"})"},
    {"/v1/jobs/night-aurora/attempts/1", R"({"type":"content.attempt","id":"night-aurora","seq":1})"},
    {"/v1/jobs/night-aurora/lanes/chat/output", R"({"type":"content.lane","id":"night-aurora","lane":"chat"})"},
    {"/v1/library", R"({"type":"content.list"})"},
};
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

  // From the loopback address `local` (every 127.x address is loopback).
  void connect(std::uint16_t port, const char* local = "127.0.0.1") {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(net::ip::make_address(local), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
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

// The time from `sent` (milliseconds) to the first message of the phone
// that holds `part`, or none.
std::optional<double> answer_with(Phone& phone, const char* part, Clock::time_point sent) {
  for (;;) {
    auto m = phone.next();
    if (!m) return std::nullopt;
    if (has(m->text, part)) return std::chrono::duration<double, std::milli>(m->at - sent).count();
  }
}
// The honest phone's status round trip, from `sent` (milliseconds), or none.
std::optional<double> status_answer(Phone& phone, Clock::time_point sent) {
  return answer_with(phone, R"("type":"status")", sent);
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

// The desk program's threads and resident memory (MiB), from /proc.
struct Usage {
  long threads = 0;
  double rss_mib = 0;
};
Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) u.threads = std::stol(line.substr(8));
    if (line.starts_with("VmRSS:")) u.rss_mib = std::stod(line.substr(6)) / 1024;
  }
  return u;
}

// A phone paired as `id` from the address `local`.
std::shared_ptr<Phone> paired_phone(net::io_context& ioc, const std::string& code, const std::string& id,
                                    const char* local) {
  auto phone = std::make_shared<Phone>(ioc);
  phone->connect(8089, local);
  phone->send(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})");
  auto paired = phone->next(20s);
  if (!paired || !has(paired->text, R"("type":"paired")")) throw std::runtime_error(id + " did not pair");
  return phone;
}

// Sets one of the stand-in's fault switches (its HTTP API on 8088).
void standin_fault(const std::string& body) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 8088));
  const std::string request = "POST /standin/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " +
                              std::string(kToken) + "\r\ncontent-type: application/json\r\ncontent-length: " +
                              std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
  net::write(socket, net::buffer(request));
  std::string reply;
  beast::error_code ec;
  char buf[4096];
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(buf), ec);
    reply.append(buf, n);
    if (ec) break;
  }
  if (!reply.starts_with("HTTP/1.1 200")) throw std::runtime_error("the stand-in refused a fault: " + reply.substr(0, 80));
}

struct CrowdFigures {
  std::vector<double> honest_ms;
  std::vector<double> newcomer_ms;
  int served = 0;
  int asked = 0;
  int failed = 0;
  Usage before;
  Usage after;
};

// Sixteen sessions flood with status reads; the honest phone and twenty new
// phones ask meanwhile. The floods then close (their work ends with them).
void crowd_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round,
                 CrowdFigures& out) {
  out.before = usage_of(desk);
  std::vector<std::shared_ptr<Phone>> floods;
  for (int i = 0; i < kCrowd; ++i) {
    floods.push_back(paired_phone(ioc, code, "crowd-" + std::to_string(round) + "-" + std::to_string(i),
                                  i < kCrowd / 2 ? "127.0.0.2" : "127.0.0.3"));
  }
  for (auto& f : floods) {
    for (int k = 0; k < kReads; ++k) f->send(R"({"type":"status.read"})");
  }
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  std::vector<std::shared_ptr<Phone>> newcomers;
  std::vector<Clock::time_point> asked_at;
  for (int i = 0; i < kNewcomers; ++i) {
    const std::string local = "127.0.1." + std::to_string(10 + i);
    try {
      auto phone = paired_phone(ioc, code, "new-" + std::to_string(round) + "-" + std::to_string(i), local.c_str());
      asked_at.push_back(Clock::now());
      phone->send(R"({"type":"status.read"})");
      newcomers.push_back(phone);
    } catch (const std::exception&) {
      // Not paired: not served.
    }
  }
  out.asked += kNewcomers;
  for (std::size_t i = 0; i < newcomers.size(); ++i) {
    // A phone gives up after 20 s.
    for (;;) {
      auto m = newcomers[i]->next(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(Clock::duration(0), asked_at[i] + 20s - Clock::now())));
      if (!m) break;
      if (has(m->text, R"("type":"status")")) {
        ++out.served;
        out.newcomer_ms.push_back(std::chrono::duration<double, std::milli>(m->at - asked_at[i]).count());
        break;
      }
    }
    newcomers[i]->close();
  }
  asker.join();
  if (honest_ms) out.honest_ms.push_back(*honest_ms);
  else ++out.failed;
  for (auto& f : floods) f->close();
  honest.drain(1s);
  out.after = usage_of(desk);
}

struct StallFigures {
  std::vector<double> honest_ms;
  int failed = 0;
  Usage before;
  Usage after;
};

// Four reads on stalled routes: of one phone (`phones` 1), or of four phones
// that close a second after the honest phone asked (`phones` 4).
void stall_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, int phones,
                 StallFigures& out) {
  out.before = usage_of(desk);
  for (const auto& read : kStalledReads) {
    standin_fault(std::string(R"({"route":{"method":"GET","path":")") + read[0] + R"(","mode":"stall","stall_ms":)" +
                  std::to_string(kStallMs) + "}}");
  }
  std::vector<std::shared_ptr<Phone>> stallers;
  for (int i = 0; i < phones; ++i) {
    const std::string local = "127.0.2." + std::to_string(10 + i);
    stallers.push_back(paired_phone(ioc, code, "stall-" + std::to_string(round) + "-" + std::to_string(i), local.c_str()));
  }
  for (int k = 0; k < 4; ++k) {
    Phone& p = *stallers[phones == 1 ? 0 : k];
    p.send(kStalledReads[k][1]);
    if (phones > 1) {
      for (int more = 0; more < 3; ++more) p.send(kStalledReads[k][1]);
    }
  }
  // The stalled reads reach the daemon before the honest phone asks.
  std::this_thread::sleep_for(1s);
  const auto sent = Clock::now();
  honest.send(R"({"type":"status.read"})");
  std::optional<double> honest_ms;
  std::thread asker([&] { honest_ms = status_answer(honest, sent); });
  if (phones > 1) {
    std::this_thread::sleep_for(1s);
    for (auto& p : stallers) p->close();
  }
  asker.join();
  if (honest_ms) out.honest_ms.push_back(*honest_ms);
  else ++out.failed;
  for (auto& p : stallers) p->close();
  standin_fault(R"({"clear":true})");
  honest.drain(1s);
  out.after = usage_of(desk);
}

void stall_route(const char* method, const std::string& path) {
  standin_fault(std::string(R"({"route":{"method":")") + method + R"(","path":")" + path +
                R"(","mode":"stall","stall_ms":)" + std::to_string(kStallMs) + "}}");
}

enum class Attack { FourPosts, SixteenIds, ReadsAndField };

// One attack on what the desk keeps for others, then the honest phone's
// answer: its status, or (SixteenIds) the refusal of its job.pause.
void attack_round(net::io_context& ioc, const std::string& code, Phone& honest, pid_t desk, int round, Attack attack,
                  StallFigures& out) {
  out.before = usage_of(desk);
  const std::string r = std::to_string(round);
  std::vector<std::shared_ptr<Phone>> phones;
  const char* ask = R"({"type":"status.read"})";
  const char* answer = R"("type":"status")";
  if (attack == Attack::FourPosts) {
    const char* posts[][2] = {
        {"/v1/jobs", R"({"type":"queue.submit","body":{"kind":"batch","messages":[{"role":"user","content":"stalled"}]}})"},
        {"/v1/jobs/night-ledger/pause", R"({"type":"job.pause","id":"night-ledger"})"},
        {"/v1/jobs/night-aurora/enrich", R"({"type":"job.enrich","id":"night-aurora","force":true})"},
        {"/v1/jobs/night-aurora/continue", R"({"type":"job.continue","id":"night-aurora"})"},
    };
    for (int i = 0; i < 4; ++i) {
      stall_route("POST", posts[i][0]);
      const std::string local = "127.0.3." + std::to_string(10 * round + i + 1);
      phones.push_back(paired_phone(ioc, code, "post-" + r + "-" + std::to_string(i), local.c_str()));
      phones.back()->send(posts[i][1]);
    }
    // The POSTs reach the daemon; their phones close.
    std::this_thread::sleep_for(1s);
    for (auto& p : phones) p->close();
  } else if (attack == Attack::SixteenIds) {
    for (int i = 0; i < 16; ++i) {
      const std::string seq = std::to_string(400 + 16 * round + i);
      stall_route("GET", "/v1/jobs/night-aurora/attempts/" + seq);
      const std::string local = "127.0.4." + std::to_string(2 * round + (i < 8 ? 1 : 2));
      phones.push_back(paired_phone(ioc, code, "crowd-" + r + "-" + std::to_string(i), local.c_str()));
      const std::string read = R"({"type":"content.attempt","id":"night-aurora","seq":)" + seq + "}";
      phones.back()->send(read);
      phones.back()->send(read);
    }
    std::this_thread::sleep_for(1s);
    ask = R"({"type":"job.pause","id":".."})";
    answer = "invalid job id";
  } else {
    for (int k = 0; k < 3; ++k) stall_route("GET", kStalledReads[k][0]);
    const std::string local = "127.0.5." + std::to_string(round + 1);
    phones.push_back(paired_phone(ioc, code, "field-" + r, local.c_str()));
    for (int k = 0; k < 3; ++k) phones.back()->send(kStalledReads[k][1]);
    std::this_thread::sleep_for(1s);
    phones.back()->send(R"({"type":"field.open","id":"night-ledger"})");
    std::this_thread::sleep_for(200ms);
  }
  const auto sent = Clock::now();
  honest.send(ask);
  if (auto ms = answer_with(honest, answer, sent)) out.honest_ms.push_back(*ms);
  else ++out.failed;
  for (auto& p : phones) p->close();
  standin_fault(R"({"clear":true})");
  honest.drain(1s);
  out.after = usage_of(desk);
}

// The resident memory (MiB) of the desk program's descendants (its web
// processes), from /proc.
double descendants_rss_mib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  double mib = 0;
  for (std::size_t i = 1; i < found.size(); ++i) mib += usage_of(found[i]).rss_mib;
  return mib;
}

// A phone that pairs, then only sends: it reads nothing more and offers the
// bridge a receive window of 4 KiB.
class SilentPhone {
 public:
  SilentPhone(net::io_context& ioc, const std::string& code, const std::string& id, const std::string& local)
      : ws_(ioc) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    socket.set_option(net::socket_base::receive_buffer_size(4096));
    socket.bind(tcp::endpoint(net::ip::make_address(local), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 8089));
    ws_.handshake("127.0.0.1", "/");
    ws_.text(true);
    ws_.write(net::buffer(R"({"type":"pair","code":")" + code + R"(","device_id":")" + id + R"("})"));
    beast::flat_buffer buf;
    ws_.read(buf);
    if (!has(beast::buffers_to_string(buf.data()), R"("type":"paired")")) throw std::runtime_error(id + " did not pair");
  }
  // False once the bridge has let the phone go.
  bool send(const std::string& text) {
    if (gone_) return false;
    beast::error_code ec;
    ws_.write(net::buffer(text), ec);
    gone_ = static_cast<bool>(ec);
    return !gone_;
  }
  bool gone() const { return gone_; }
  void close() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

 private:
  websocket::stream<tcp::socket> ws_;
  bool gone_ = false;
};

struct SilentFigures {
  int phones = 0;
  int let_go = 0;
  double desk_before = 0, desk_most = 0, desk_after = 0;
  double web_before = 0, web_most = 0, web_after = 0;
  std::vector<double> honest_ms;
  int failed = 0;
};

// `count` silent phones ask for the 15 MB file every 2 s for 20 s; the
// honest phone asks for the status every 2 s; memory is sampled every
// 250 ms. Then the silent phones close and the desk has 10 s.
SilentFigures silent_round(const std::string& code, Phone& honest, pid_t desk, int count, int block) {
  SilentFigures out;
  out.phones = count;
  honest.drain(1s);
  out.desk_before = usage_of(desk).rss_mib;
  out.web_before = descendants_rss_mib(desk);
  net::io_context ioc;
  std::vector<std::unique_ptr<SilentPhone>> phones;
  for (int i = 0; i < count; ++i) {
    const std::string local = "127.0." + std::to_string(block) + "." + std::to_string(1 + i / 8);
    phones.push_back(std::make_unique<SilentPhone>(ioc, code, "silent-" + std::to_string(block) + "-" + std::to_string(i), local));
  }
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      out.desk_most = std::max(out.desk_most, usage_of(desk).rss_mib);
      out.web_most = std::max(out.web_most, descendants_rss_mib(desk));
      std::this_thread::sleep_for(250ms);
    }
  });
  const std::string ask = R"({"type":"content.file","request_id":"silent","id":"night-aurora","seq":1,"name":"silent-flood.bin"})";
  const auto start = Clock::now();
  for (int tick = 0; tick < 10; ++tick) {
    for (auto& p : phones) p->send(ask);
    const auto sent = Clock::now();
    honest.send(R"({"type":"status.read"})");
    if (auto ms = status_answer(honest, sent)) out.honest_ms.push_back(*ms);
    else ++out.failed;
    std::this_thread::sleep_until(start + (tick + 1) * 2s);
  }
  for (auto& p : phones) {
    // A phone the bridge has let go fails its next send.
    if (!p->send(R"({"type":"heartbeat"})")) ++out.let_go;
    p->close();
  }
  honest.drain(10s);
  done = true;
  sampler.join();
  out.desk_after = usage_of(desk).rss_mib;
  out.web_after = descendants_rss_mib(desk);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// With "--silent N[,N...]", only the rounds of phones that never read, with
// N silent phones each (a shorter run, to look at one bound).
int run_bench(const char* self, const std::vector<int>& silent_only) {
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
  daemon_options.argv = {VELTRANE_STANDIN, "--socket", socket, "--http-port", "8088", "--http-token", kToken,
                         "--test-faults"};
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

    const bool all = silent_only.empty();
    Figures quiet, reads, big;
    for (int round = 0; all && round < kRounds; ++round) {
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
    // Every round but those of phones that never read.
    if (all) {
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
  
      CrowdFigures crowd;
      StallFigures one, four, posts, ids, field;
      for (int round = 0; round < kStalledRounds; ++round) {
        crowd_round(ioc, *code, *honest, desk.pid(), round, crowd);
        stall_round(ioc, *code, *honest, desk.pid(), round, 1, one);
        stall_round(ioc, *code, *honest, desk.pid(), round, 4, four);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::FourPosts, posts);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::SixteenIds, ids);
        attack_round(ioc, *code, *honest, desk.pid(), round, Attack::ReadsAndField, field);
      }
      std::printf("\nanother phone's status answer while phones share the desk badly (%d rounds; ms)\n", kStalledRounds);
      std::printf("%-26s %10s %10s %7s %22s %22s\n", "", "median", "slowest", "failed", "threads before/after",
                  "RSS MiB before/after");
      const struct {
        const char* name;
        const std::vector<double>* ms;
        int failed;
        Usage before, after;
      } stall_rows[] = {
          {"16 sessions flood", &crowd.honest_ms, crowd.failed, crowd.before, crowd.after},
          {"1 phone, 4 stalled reads", &one.honest_ms, one.failed, one.before, one.after},
          {"4 stalled phones close", &four.honest_ms, four.failed, four.before, four.after},
          {"4 stalled POSTs, close", &posts.honest_ms, posts.failed, posts.before, posts.after},
          {"16 ids, 2 addrs: pause", &ids.honest_ms, ids.failed, ids.before, ids.after},
          {"3 stalled reads+field", &field.honest_ms, field.failed, field.before, field.after},
      };
      for (const auto& row : stall_rows) {
        std::printf("%-26s %10.1f %10.1f %7d %10ld / %-10ld %10.1f / %-10.1f\n", row.name, median(*row.ms), slowest(*row.ms),
                    row.failed, row.before.threads, row.after.threads, row.before.rss_mib, row.after.rss_mib);
        if (row.failed) status = 1;
      }
      std::printf("new phones during the 16 sessions' flood: %d of %d served within 20 s; answer median %.1f ms, slowest %.1f ms\n",
                  crowd.served, crowd.asked, median(crowd.newcomer_ms), slowest(crowd.newcomer_ms));
    }

    standin_fault(R"({"artifact":{"job":"night-aurora","seq":1,"name":"silent-flood.bin","bytes":15000000,"seed":9}})");
    std::vector<SilentFigures> silent;
    const std::vector<int> counts = all ? std::vector<int>{16, 60} : silent_only;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      silent.push_back(silent_round(*code, *honest, desk.pid(), counts[i], 6 + static_cast<int>(i)));
    }
    std::printf("\nphones that never read, each asking for a 15 MB file every 2 s for 20 s (RSS MiB before / most / 10 s after; ms)\n");
    std::printf("%-18s %26s %26s %8s %10s %10s %7s\n", "", "desk program", "its web processes", "let go", "median",
                "slowest", "failed");
    for (const auto& f : silent) {
      char name[32];
      std::snprintf(name, sizeof name, "%d silent phones", f.phones);
      std::printf("%-18s %8.0f / %6.0f / %6.0f %8.0f / %6.0f / %6.0f %8d %10.1f %10.1f %7d\n", name, f.desk_before,
                  f.desk_most, f.desk_after, f.web_before, f.web_most, f.web_after, f.let_go, median(f.honest_ms),
                  slowest(f.honest_ms), f.failed);
      if (f.failed) status = 1;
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


}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "desk") return veltrane::bench::run_desk();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<int> silent_only;
  if (args.size() == 2 && args[0] == "--silent") {
    std::stringstream list(args[1]);
    for (std::string n; std::getline(list, n, ',');) {
      const int count = std::atoi(n.c_str());
      if (count < 1 || count > 8 * 250) {
        std::cerr << "--silent takes counts of phones from 1 to 2000, separated by commas\n";
        return 2;
      }
      silent_only.push_back(count);
    }
  } else if (!args.empty()) {
    std::cerr << "usage: desk_flood_bench [--silent N[,N...]]\n";
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (std::getenv(kInside)) return run_bench(self.c_str(), silent_only);
  return veltrane::bench::run_inside(WINDOW_RUN, self, args, kInside);
}
