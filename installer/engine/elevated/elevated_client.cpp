// The installer's side of the privileged helper: one helper per run, started
// on first use and kept; tasks sent one at a time.
#include "veltrane/installer/elevated/elevated_client.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <optional>
#include <vector>

#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/commands/commands.hpp"
#include "veltrane/installer/elevated/elevated_reply.hpp"
#include "veltrane/installer/commands/elevation.hpp"
#include "line_reader.hpp"

namespace veltrane::installer::elevated {

namespace {

constexpr const char* kCancelled = "Administrator authentication was cancelled";
constexpr const char* kExited = "administrator helper exited";

struct Helper {
  process::Child child;
  LineReader reader;

  Helper(process::Child c, LineReader r) : child(std::move(c)), reader(std::move(r)) {}
  Helper(Helper&&) = default;
  Helper& operator=(Helper&&) = default;
  // The input closes first: a helper running as root (through sudo or
  // pkexec) cannot be killed by the unprivileged installer, so dropping it
  // must let it see the end of its input and end by itself, or the reap
  // that follows the kill would wait for it forever.
  ~Helper() { child.stdin_fd().reset(); }
};

// The one helper slot of the process. The mutex is held for a whole call, so
// tasks reach the helper strictly one after another.
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Helper>& slot() {
  static std::optional<Helper> s;
  return s;
}

// The end of a helper met by the last call on this thread (see
// last_helper_end); the worker asks right after the call, on its thread.
thread_local std::optional<HelperEnd> t_last_end;

// How long a helper whose output has ended is given to end itself before
// it counts as ended by no signal: its output closes as it exits.
constexpr auto kEndReapWait = std::chrono::seconds(2);

// The helper's output ended: how did the helper end? It is reaped when it
// has ended within kEndReapWait (the slot drops it either way).
HelperEnd end_of(process::Child& child) {
  const auto until = std::chrono::steady_clock::now() + kEndReapWait;
  for (;;) {
    auto status = child.try_wait();
    if (!status) return {};
    if (*status) return HelperEnd{status->value().signal};
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string too_long_error() {
  return "helper: a line longer than " + std::to_string(kMaxHelperLine) + " bytes";
}

// The helper's argument list without the elevation program in front.
std::vector<std::string> helper_argv() {
  const std::string program = helper_program();
  if (std::getenv("APPIMAGE") != nullptr) {
    return {"/usr/bin/env", "APPIMAGE_EXTRACT_AND_RUN=1", program, "--elevated-serve"};
  }
  return {program, "--elevated-serve"};
}

// The system's text of a spawn failure ("{program}: {text}").
std::string strip_program(const std::string& error, const std::string& program) {
  const std::string prefix = program + ": ";
  if (error.compare(0, prefix.size(), prefix) == 0) return error.substr(prefix.size());
  return error;
}

Result<Helper> start_helper(bool terminal) {
  std::vector<std::string> argv = helper_argv();
  switch (install::choose_elevation(terminal)) {
    case install::Elevation::Direct:
      break;
    case install::Elevation::Pkexec:
      argv.insert(argv.begin(), "pkexec");
      break;
    case install::Elevation::Sudo:
      argv.insert(argv.begin(), "sudo");
      break;
  }
  // Whatever the installer holds (keys the operator typed) must not be
  // readable through /proc or a core file by the helper's side of things.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  process::SpawnOptions options;
  options.argv = argv;
  // sudo and pkexec stay in our process group: in terminal mode sudo reads
  // the password from the terminal, which only the foreground group may.
  options.group = process::Group::Inherit;
  options.stdin_mode = process::Stdin::Pipe;
  options.stdout_mode = process::Output::Capture;
  options.stderr_mode = process::Output::Inherit;
  auto child = process::spawn(options);
  if (!child) {
    return Err{"could not start the administrator helper: " +
               strip_program(child.error(), argv.front())};
  }
  const int out_fd = child->stdout_fd().get();
  Helper helper{std::move(*child), LineReader(out_fd, kMaxHelperLine)};

  std::string line;
  std::string error;
  switch (helper.reader.next(line, error)) {
    case LineReader::Status::Line:
      if (is_ready_line(line)) return helper;
      return Err{kCancelled};
    case LineReader::Status::End:
      t_last_end = end_of(helper.child);
      return Err{kCancelled};
    case LineReader::Status::TooLong:
      return Err{too_long_error()};
    case LineReader::Status::Failed:
      return Err{"helper: " + error};
  }
  return Err{kCancelled};
}

}  // namespace

std::string helper_program() {
  if (const char* appimage = std::getenv("APPIMAGE")) return appimage;
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  }
  return "veltrane-installer";
}

Result<void> elevated_helper_call(const Task& task, JobProgress* progress, bool terminal) {
  t_last_end.reset();
  std::lock_guard lock(slot_mutex());
  std::optional<Helper>& helper = slot();
  if (!helper) {
    auto started = start_helper(terminal);
    if (!started) return Err{started.error()};
    helper.emplace(std::move(*started));
  }

  const std::string line = write_task(task) + "\n";
  if (!process::write_all(helper->child.stdin_fd().get(), line)) {
    helper.reset();
    return Err{kExited};
  }

  for (;;) {
    std::string text;
    std::string error;
    switch (helper->reader.next(text, error)) {
      case LineReader::Status::Failed:
        return Err{"helper: " + error};
      case LineReader::Status::TooLong:
        // The rest of the stream can no longer be matched to a task.
        helper.reset();
        return Err{too_long_error()};
      case LineReader::Status::End:
        t_last_end = end_of(helper->child);
        helper.reset();
        return Err{kExited};
      case LineReader::Status::Line:
        break;
    }
    const HelperLine classified = classify_line(text);
    if (const auto* p = std::get_if<ProgressLine>(&classified)) {
      if (progress != nullptr && p->percent) {
        progress->verified.store(progress_to_verified(*p->percent, progress->total.load()));
      }
      continue;
    }
    const auto& reply = std::get<ReplyLine>(classified);
    if (reply.ok) return ok();
    return Err{reply.error};
  }
}

std::optional<HelperEnd> last_helper_end() { return t_last_end; }

void forget_helper_end() { t_last_end.reset(); }

bool ended_by_a_stop_signal(const HelperEnd& end) {
  return end.signal == SIGINT || end.signal == SIGTERM || end.signal == SIGHUP;
}

void drop_helper() {
  std::lock_guard lock(slot_mutex());
  slot().reset();
}

}  // namespace veltrane::installer::elevated
