// The control socket's deadlines against a daemon that holds the
// connection: one that never reads the request, never answers, stalls after
// its head or drips its answer, and a listener whose backlog is full. Each
// exchange ends at its deadline with its own error, and soon after it, and
// the desktop program's status commands say so. The deadlines are shortened
// through VELTRANE_CONTROL_SOCKET_DEADLINES, each on its own: the others stay
// far longer, so that only the one under test can end the exchange in time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "local_runtime/control_socket.hpp"
#include "standin/raw_client.hpp"
#include "standin/server.hpp"
#include "standin_fixture.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::testing {
namespace {

using namespace std::chrono_literals;
using standin::Fault;

constexpr const char* kDeadlineVariable = "VELTRANE_CONTROL_SOCKET_DEADLINES";
// How long a call may take before the test gives up on it: longer than every
// deadline of the exchange, so only a call without a deadline reaches it.
constexpr auto kDeadlinePatience = 20s;
// The deadlines a row does not test, put before its own setting: far longer
// than the one under test, and all ending well within the patience (the
// whole exchange's last, so that a step that waits another step's deadline
// still fails with its own words).
constexpr const char* kOtherDeadlines = "connect=8000,write=8000,read=8000,whole=9000,";
// How long after its deadline a call may end: well short of the other
// deadlines, so that a step that waited another step's deadline is caught
// by this bound, not by the patience.
constexpr auto kLateness = 3s;

// Sets the deadline variable for the life of the guard.
class DeadlineSetting {
 public:
  explicit DeadlineSetting(const std::string& value) { ::setenv(kDeadlineVariable, value.c_str(), 1); }
  ~DeadlineSetting() { ::unsetenv(kDeadlineVariable); }
  DeadlineSetting(const DeadlineSetting&) = delete;
  DeadlineSetting& operator=(const DeadlineSetting&) = delete;
};

// What one call gave, and how long it took.
struct DeadlineOutcome {
  bool ended = false;  // within the patience
  Result<json> result = json(nullptr);
  std::chrono::milliseconds took{0};
};

// The processor time the calling thread has used so far.
std::chrono::microseconds thread_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A call, with the processor time its thread used while it ran: a client
// that waits for the daemon sleeps, so the time is a sliver of the wait (well
// under a millisecond); one that tried the socket again and again until its
// deadline would use the wait, or on a busy machine its share of it.
struct TimedCall {
  Result<json> result = json(nullptr);
  std::chrono::microseconds cpu{0};
};
TimedCall cpu_timed(const std::function<Result<json>()>& call) {
  const auto before = thread_cpu_time();
  TimedCall out;
  out.result = call();
  out.cpu = thread_cpu_time() - before;
  return out;
}

// Runs `call` on a thread of its own. A call still running after the
// patience is a failure; `release` then lets it end (the daemon stops) so
// that the thread can be joined.
DeadlineOutcome deadline_run(const std::function<Result<json>()>& call, const std::function<void()>& release) {
  const auto start = std::chrono::steady_clock::now();
  auto future = std::async(std::launch::async, call);
  DeadlineOutcome out;
  out.ended = future.wait_for(kDeadlinePatience) == std::future_status::ready;
  if (!out.ended) release();
  out.result = future.get();
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return out;
}

// A status document of `bytes` bytes, so that a drip of it lasts.
standin::Response deadline_status_reply(std::size_t bytes) {
  standin::Response r;
  r.status = 200;
  r.body = R"({"running":true,"pad":")" + std::string(bytes, 'p') + R"("})";
  return r;
}

class ControlSocketDeadlines : public ::testing::Test {
 protected:
  void start(std::size_t body_bytes, std::chrono::milliseconds drip) {
    socket_ = (standin::fresh_socket_dir() / "runtime.sock").string();
    standin::ServerOptions options;
    options.drip_interval = drip;
    auto server = standin::Server::start(
        standin::UnixEndpoint{socket_}, [body_bytes](const standin::Request&) { return deadline_status_reply(body_bytes); },
        options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  DeadlineOutcome admin_call(const std::string& method = "GET", const std::string& path = "/admin/status",
                             std::optional<json> body = std::nullopt) {
    return deadline_run([&] { return local_runtime::admin_at(socket_, method, path, body); },
                        [&] { server_->stop(); });
  }
  // The same call, with the processor time its thread used.
  DeadlineOutcome admin_call_timed(std::chrono::microseconds& cpu, const std::string& method,
                                   const std::string& path, std::optional<json> body) {
    return deadline_run(
        [&] {
          TimedCall timed = cpu_timed([&] { return local_runtime::admin_at(socket_, method, path, body); });
          cpu = timed.cpu;
          return std::move(timed.result);
        },
        [&] { server_->stop(); });
  }
  // Waits until the client has closed every connection (at most the patience).
  bool all_closed() {
    const auto until = std::chrono::steady_clock::now() + kDeadlinePatience;
    while (server_->open_connections() != 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::string socket_;
  std::unique_ptr<standin::Server> server_;
};

// Each deadline on its own, against the switch that only it can end.
TEST_F(ControlSocketDeadlines, EachDeadlineEndsTheExchangeWithItsOwnError) {
  ASSERT_NO_FATAL_FAILURE(start(400, 50ms));
  const std::string large_body(8 << 20, 'x');
  const struct {
    const char* name;
    Fault fault;
    std::string setting;
    std::optional<json> body;
    std::string error;
    std::chrono::milliseconds at_least;
  } rows[] = {
      {"accepts and never answers", Fault::Silent, "read=300", std::nullopt,
       "veltraned_io: timed out: the daemon did not answer within 0.3 s", 300ms},
      {"answers its head, then nothing", Fault::StallAfterHead, "read=1000", std::nullopt,
       "veltraned_io: timed out: the daemon's answer stalled for 1 s", 1000ms},
      // Each byte of the drip comes well within the read deadline: only the
      // whole exchange's bound ends it.
      {"drips its answer", Fault::DripAfterHead, "whole=1500", std::nullopt,
       "veltraned_io: timed out: the daemon's answer took longer than 1.5 s", 1500ms},
      {"never reads the request", Fault::HoldUnread, "write=400", json(large_body),
       "veltraned_io: timed out: the daemon did not take the request within 0.4 s", 400ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeadlineSetting setting(kOtherDeadlines + row.setting);
    server_->clear_log();
    ASSERT_TRUE(server_->set_fault(row.fault));
    std::chrono::microseconds cpu{0};
    const DeadlineOutcome out =
        admin_call_timed(cpu, row.body ? "POST" : "GET", row.body ? "/admin/lanes" : "/admin/status", row.body);
    ASSERT_TRUE(out.ended) << "still waiting after " << kDeadlinePatience.count() << " s";
    ASSERT_FALSE(out.result) << dump_json(*out.result);
    EXPECT_EQ(out.result.error(), row.error);
    EXPECT_GE(out.took, row.at_least);
    EXPECT_LE(out.took, row.at_least + kLateness) << "ended long after its deadline";
    // It slept through the wait for the answer. (A row with a body spends
    // its time writing the body's text first.)
    if (!row.body) {
      EXPECT_LT(cpu, row.at_least / 10) << "used " << cpu.count() << " us of processor time while it waited";
    }
    EXPECT_TRUE(all_closed()) << "the connection was closed at the deadline";
    EXPECT_EQ(server_->connections(), 1u);
  }
}

// The read deadline is a bound on each wait, not on the whole answer: a drip
// whose every byte comes in time is read whole, however long it takes in all.
TEST_F(ControlSocketDeadlines, ADripWhosePiecesComeInTimeIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(start(20, 20ms));
  DeadlineSetting setting("read=2000");
  ASSERT_TRUE(server_->set_fault(Fault::DripAfterHead));
  const DeadlineOutcome out = admin_call();
  ASSERT_TRUE(out.ended);
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ((*out.result)["running"], true);
}

// A listener whose backlog is full takes no connection: the connect ends at
// its deadline.
TEST(ControlSocketConnectDeadline, AFullBacklogEndsTheConnectAtItsDeadline) {
  const std::string path = (standin::fresh_socket_dir() / "runtime.sock").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Connections that nobody accepts fill the backlog; one more would wait.
  std::vector<UniqueFd> waiting;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    waiting.push_back(std::move(fd));
    ASSERT_LT(waiting.size(), 64u);
  }
  DeadlineSetting setting(std::string(kOtherDeadlines) + "connect=300");
  // Should the call wait on, the listener's queue is drained until it ends.
  std::atomic<bool> released{false};
  std::thread drain;
  std::chrono::microseconds cpu{0};
  const DeadlineOutcome out = deadline_run(
      [&] {
        TimedCall timed = cpu_timed([&] { return local_runtime::admin_at(path, "GET", "/admin/status"); });
        cpu = timed.cpu;
        return std::move(timed.result);
      },
                                           [&] {
                                             released = true;
                                             drain = std::thread([&] {
                                               while (released) {
                                                 UniqueFd taken(::accept4(listener.get(), nullptr, nullptr,
                                                                          SOCK_CLOEXEC | SOCK_NONBLOCK));
                                                 if (!taken) std::this_thread::sleep_for(5ms);
                                               }
                                             });
                                           });
  released = false;
  if (drain.joinable()) drain.join();
  ASSERT_TRUE(out.ended) << "still connecting after " << kDeadlinePatience.count() << " s";
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "veltraned_io: timed out: the control socket did not take the connection within 0.3 s");
  EXPECT_GE(out.took, 300ms);
  EXPECT_LE(out.took, 300ms + kLateness) << "ended long after its deadline";
  // It slept until its deadline, not trying the connect again and again.
  EXPECT_LT(cpu, 30ms) << "used " << cpu.count() << " us of processor time while it waited";
}

// Through the command table: a daemon that does not answer reads as such in
// the status (and in the raw document's rejection, and in the lane log that
// writes its own request), at the deadline.
TEST_F(StandinCommands, ADaemonThatDoesNotAnswerIsSaidAtTheDeadline) {
  DeadlineSetting setting("read=300");
  ASSERT_TRUE(daemon_->set_fault(Fault::Silent));
  const std::string silent = "veltraned_io: timed out: the daemon did not answer within 0.3 s";
  const CallOutcome status = call("rt_local_runtime_status");
  ASSERT_TRUE(status.answered);
  EXPECT_EQ(status.text(),
            R"({"available":false,"running":false,"healthy":false,"port":11435,"pid":null,"backend":"cuda",)"
            R"("modelsDir":"","binaryPath":null,"modelCount":0,"error":")" + silent + R"("})");
  const CallOutcome document = call("rt_daemon_status");
  ASSERT_TRUE(document.answered);
  EXPECT_EQ(document.error(), silent);
  const CallOutcome log = call("rt_lane_log", R"({"id":"coder"})");
  ASSERT_TRUE(log.answered);
  EXPECT_EQ(log.error(), silent);
}

// A bundle's verification is long work: it waits past the read deadline, up
// to the work deadline in all.
TEST_F(StandinCommands, ABundlesVerificationWaitsUpToTheWorkDeadline) {
  DeadlineSetting setting("read=300,work=1200");
  ASSERT_TRUE(daemon_->set_fault(Fault::Silent));
  const auto start = std::chrono::steady_clock::now();
  const CallOutcome verify = call("rt_local_runtime_verify_bundle", R"({"bundle":"wan"})");
  ASSERT_TRUE(verify.answered);
  EXPECT_EQ(verify.error(), "veltraned_io: timed out: the daemon's answer took longer than 1.2 s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}

}  // namespace
}  // namespace veltrane::testing
