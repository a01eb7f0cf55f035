#include "veltrane/mcp/stdio_transport.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "veltrane/common/log.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/mcp/limits.hpp"
#include "veltrane/mcp/messages.hpp"

namespace veltrane::mcp {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::string_view kLogSource = "mcp";
// A standard-error line longer than this is not kept in the tail (which
// holds 50 lines): a note takes its place.
constexpr std::size_t kMaxStderrLine = 64 * 1024;

// Past this, the buffer of a long line is given back once the line is done
// instead of being kept for the next one.
constexpr std::size_t kKeptLineBuffer = 1024 * 1024;

// Calls `on_line` for every line of `fd` (line feed removed, with a carriage
// return directly before it), including a last line without a line feed,
// until the end of the stream, a read error or `on_line` answering false.
// A line longer than `max_line` bytes is not kept: `on_too_long` runs once
// for it, its bytes are dropped up to its line feed, and reading goes on.
// A line that arrives within one read is handed over from the read buffer
// without a copy. `before_read` runs before every read.
template <class OnLine, class OnTooLong, class BeforeRead>
void read_lines(int fd, std::size_t max_line, OnLine&& on_line, OnTooLong&& on_too_long,
                BeforeRead&& before_read) {
  std::array<char, kReadBuffer> buf{};
  std::string pending;     // the start of a line whose end has not arrived
  bool skipping = false;   // inside a line past the limit
  auto drop_pending = [&] {
    if (pending.capacity() > kKeptLineBuffer) {
      std::string().swap(pending);
    } else {
      pending.clear();
    }
  };
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line);
  };
  for (;;) {
    before_read();
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    while (!piece.empty()) {
      const std::size_t lf = piece.find('\n');
      if (skipping) {
        if (lf == std::string_view::npos) break;
        skipping = false;
        piece.remove_prefix(lf + 1);
        continue;
      }
      const std::size_t length = lf == std::string_view::npos ? piece.size() : lf;
      if (length > max_line - pending.size()) {
        on_too_long();
        drop_pending();
        if (lf == std::string_view::npos) {
          skipping = true;
          break;
        }
        piece.remove_prefix(lf + 1);
        continue;
      }
      if (lf == std::string_view::npos) {
        pending.append(piece);
        break;
      }
      bool go_on;
      if (pending.empty()) {
        go_on = deliver(piece.substr(0, lf));
      } else {
        pending.append(piece.substr(0, lf));
        go_on = deliver(pending);
        drop_pending();
      }
      if (!go_on) return;
      piece.remove_prefix(lf + 1);
    }
  }
  if (!pending.empty() && !skipping) deliver(pending);
}

// Checks `fd` without sleeping, yielding the processor between checks, until
// it has something to read (true) or, false, when no request waits any more
// or the connection's spin budget is spent.
bool spin_for_output(int fd, const PendingMap& pending) {
  const auto budget = pending.reader_spin();
  if (budget <= std::chrono::nanoseconds::zero()) return false;
  const auto end = std::chrono::steady_clock::now() + budget;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    // Data, the end of the stream or a failed poll: the read tells which.
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (!pending.has_waiting() || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
}

// Returns when the server's output is worth a read. While a request waits,
// the pipe is first checked without sleeping (once per read and per request
// that arrives); otherwise the reader sleeps on the pipe and on the
// connection's doorbell, which wakes it when a request arrives so that it is
// awake for the reply. With nothing pending and no output it sleeps: an idle
// connection costs no processor time.
void wait_for_output(int fd, PendingMap& pending) {
  const int bell = pending.doorbell();
  bool spun = false;
  std::uint64_t spun_for = 0;  // the arrivals count of the last spin
  auto worth_a_spin = [&] { return (!spun || pending.arrivals() != spun_for) && pending.has_waiting(); };
  for (;;) {
    if (worth_a_spin()) {
      spun = true;
      spun_for = pending.arrivals();
      if (spin_for_output(fd, pending)) return;
    }
    if (bell < 0) return;  // the read sleeps on the pipe alone
    pending.set_reader_asleep(true);
    if (worth_a_spin()) {  // arrived since the check above
      pending.set_reader_asleep(false);
      continue;
    }
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{bell, POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    pending.set_reader_asleep(false);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the read sleeps on the pipe alone
    if (fds[1].revents != 0) {
      std::uint64_t rings = 0;
      (void)!::read(bell, &rings, sizeof rings);  // non-blocking; only empties the counter
    }
    if (fds[0].revents != 0) return;
  }
}

std::string line_of(const json& message) {
  std::string line = dump_json(message);
  line.push_back('\n');
  return line;
}

void stdout_reader(UniqueFd out, std::shared_ptr<ChildInput> input, std::shared_ptr<PendingMap> pending) noexcept {
  try {
    read_lines(out.get(), message_limit(), [&](std::string_view raw) {
      // A line that is not UTF-8 ends the stream, as a read error does.
      if (!utf8::is_valid(raw)) return false;
      const std::string_view line = text::trim(raw);
      if (line.empty()) return true;
      auto message = parse_json(line);
      if (message) route_incoming(std::move(*message), *input, *pending);
      return true;
    }, [] {
      // Dropped as a line that is not JSON is; a request it answered waits
      // for a later reply or its time-out.
      log_error(kLogSource, "dropped a line from a tool server: larger than " + message_limit_text());
    }, [&] { wait_for_output(out.get(), *pending); });
  } catch (const std::exception& e) {
    log_error(kLogSource, std::string("stdout reader stopped: ") + e.what());
  } catch (...) {
    log_error(kLogSource, "stdout reader stopped");
  }
  pending->close_all();
}

void stderr_reader(UniqueFd err, std::shared_ptr<StderrTail> tail) noexcept {
  try {
    read_lines(err.get(), kMaxStderrLine, [&](std::string_view line) {
      // Kept, repaired, whatever the bytes: the stream is always drained.
      tail->push(utf8::is_valid(line) ? std::string(line) : utf8::lossy(line));
      return true;
    }, [&] { tail->push("(a line longer than 64 KiB was dropped)"); }, [] {});
  } catch (...) {
    // Out of memory for a line: stop keeping lines but go on draining, so
    // the child never blocks on a full pipe.
    std::array<char, kReadBuffer> buf{};
    for (;;) {
      const ssize_t n = ::read(err.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  tail->finish();
}

}  // namespace

Result<process::Child> spawn_stdio(const std::string& command, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  process::SpawnOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(command);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env_set.assign(env.begin(), env.end());
  options.group = process::Group::Own;
  options.stdin_mode = process::Stdin::Pipe;
  options.stdout_mode = process::Output::Capture;
  options.stderr_mode = process::Output::Capture;
  auto child = process::spawn(options);
  if (!child) {
    // The wrapper's text is "{program}: {error}"; keep only the error.
    std::string_view error = child.error();
    if (text::starts_with(error, command + ": ")) error.remove_prefix(command.size() + 2);
    return Err{messages::spawn_failed(command, error)};
  }
  return child;
}

void spawn_stdout_reader(UniqueFd out, std::shared_ptr<ChildInput> input, std::shared_ptr<PendingMap> pending) {
  pending->open_doorbell();
  try {
    std::thread(stdout_reader, std::move(out), std::move(input), pending).detach();
  } catch (const std::exception& e) {
    // Without a reader no reply can arrive: fail every request at once.
    log_error(kLogSource, std::string("cannot start the stdout reader: ") + e.what());
    pending->close_all();
  }
}

void spawn_stderr_reader(UniqueFd err, std::shared_ptr<StderrTail> tail) {
  try {
    std::thread(stderr_reader, std::move(err), tail).detach();
  } catch (const std::exception& e) {
    // The pipe is closed with the failed thread's arguments: the child gets
    // EPIPE on standard error instead of blocking on it.
    log_error(kLogSource, std::string("cannot start the stderr reader: ") + e.what());
    tail->finish();
  }
}

void route_incoming(json message, ChildInput& input, PendingMap& pending) {
  if (!message.is_object()) return;
  if (message.contains("result") || message.contains("error")) {
    if (auto id = integer_id(message)) pending.deliver(*id, std::move(message));
    return;
  }
  auto id = message.find("id");
  auto method = message.find("method");
  if (id == message.end() || method == message.end() || !method->is_string()) return;

  json answer = json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = *id;
  const std::string& name = method->get_ref<const std::string&>();
  if (name == "ping") {
    answer["result"] = json::object();
  } else {
    answer["error"] = json{{"code", -32601}, {"message", messages::client_does_not_support(name)}};
  }
  (void)input.write_line(line_of(answer));  // a failed answer is dropped
}

Result<json> stdio_rpc(PendingMap& pending, ChildInput& input, IdCounter& next_id, std::string_view method,
                       json params, std::uint64_t timeout_ms) {
  const std::int64_t id = take_id(next_id);
  auto slot = pending.insert(id);
  if (auto written = input.write_line(line_of(request_envelope(id, method, std::move(params)))); !written) {
    pending.remove(id);
    return Err{messages::write_failed(written.error())};
  }
  if (pending.closed()) {
    pending.remove(id);
    return Err{messages::server_exited()};
  }
  // The clock starts after the write. Time-outs beyond a century are a
  // century, which keeps the deadline inside the clock's range.
  using namespace std::chrono;
  constexpr std::uint64_t kCentury = 100ull * 365 * 24 * 3600 * 1000;
  const auto sent = steady_clock::now();
  const auto deadline = sent + milliseconds(std::min(timeout_ms, kCentury));
  json reply;
  switch (slot->wait_until(deadline, reply, pending.waiter_spin())) {
    case ReplySlot::Outcome::Message:
      pending.record_reply_time(steady_clock::now() - sent);
      return rpc_take_result(std::move(reply));
    case ReplySlot::Outcome::Closed:
      return Err{messages::server_exited()};
    case ReplySlot::Outcome::TimedOut:
      break;
  }
  pending.record_reply_time(steady_clock::now() - sent);
  pending.remove(id);
  return Err{messages::pipe_timeout(method, timeout_ms)};
}

Result<void> stdio_notify(ChildInput& input, std::string_view method) {
  if (auto written = input.write_line(line_of(notification(method))); !written) {
    return Err{messages::write_failed(written.error())};
  }
  return {};
}

std::string stderr_snapshot(const StderrTail& tail) { return tail.snapshot(); }

Result<void> kill_tree(std::uint32_t pid) {
  if (auto killed = process::kill_group(static_cast<pid_t>(pid)); !killed) {
    return Err{messages::killpg_failed(pid, killed.error())};
  }
  return {};
}

Result<PipeConnection> open_pipe_connection(const std::string& command, const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env) {
  auto spawned = spawn_stdio(command, args, env);
  if (!spawned) return Err{spawned.error()};
  PipeConnection conn;
  conn.child = std::make_shared<ChildProcess>();
  conn.child->child = std::move(*spawned);
  process::Child& child = conn.child->child;
  conn.pid = static_cast<std::uint32_t>(child.pid());
  // Returning early releases the handle, which kills the child.
  if (!child.stdin_fd()) return Err{messages::no_stdin_pipe()};
  if (!child.stdout_fd()) return Err{messages::no_stdout_pipe()};
  conn.input = std::make_shared<ChildInput>(std::move(child.stdin_fd()));
  conn.pending = PendingMap::create();
  conn.stderr_tail = std::make_shared<StderrTail>();
  spawn_stdout_reader(std::move(child.stdout_fd()), conn.input, conn.pending);
  if (child.stderr_fd()) {
    spawn_stderr_reader(std::move(child.stderr_fd()), conn.stderr_tail);
  } else {
    conn.stderr_tail->finish();
  }
  conn.next_id = std::make_shared<IdCounter>(1);
  return conn;
}

}  // namespace veltrane::mcp
