// The helper's two modes: the serve loop (ready line, one task per input
// line, one reply each) and the one-shot task file.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::installer::elevated {

namespace {

std::mutex& output_lock() {
  static std::mutex m;
  return m;
}

// Where the records go: descriptor 1 until detach_channel moves them.
std::atomic<int> g_channel{STDOUT_FILENO};

void reply(const Result<void>& result) {
  if (result) {
    emit_line(json{{"ok", true}});
  } else {
    emit_line(json{{"error", result.error()}, {"ok", false}});
  }
}

// Reads lines of at most kMaxTaskLineBytes from a descriptor. A longer line
// is consumed to its end without being kept.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Got { Line, TooLong, End };

  Got next(std::string& line) {
    line.clear();
    bool too_long = false;
    for (;;) {
      const auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        too_long = too_long || nl > kMaxTaskLineBytes;
        if (!too_long) line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return too_long ? Got::TooLong : Got::Line;
      }
      if (buf_.size() > kMaxTaskLineBytes) {
        too_long = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      std::array<char, 65536> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of input (or a read error): a last line without its line
        // feed still counts.
        if (too_long) {
          buf_.clear();
          return Got::TooLong;
        }
        if (buf_.empty()) return Got::End;
        line.swap(buf_);
        buf_.clear();
        scanned_ = 0;
        return Got::Line;
      }
      buf_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

// The user the helper acts for, as pkexec or sudo name them; nothing when
// the helper was not started through either.
std::optional<uid_t> invoking_uid() {
  auto number = [](const char* text) -> std::optional<uid_t> {
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned long value = 0;
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc{} || p != end) return std::nullopt;
    return static_cast<uid_t>(value);
  };
  if (auto uid = number(std::getenv("PKEXEC_UID"))) return uid;
  if (auto uid = number(std::getenv("SUDO_UID"))) return uid;
  if (const char* user = std::getenv("SUDO_USER"); user != nullptr && *user != '\0') {
    std::array<char, 16384> buf{};
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(user, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
      return found->pw_uid;
  }
  return std::nullopt;
}

// The task file, whole: a regular file of at most kMaxTaskLineBytes. Its
// operations run as root, so it must be one that only root or the user the
// helper acts for could have written: owned by one of them and writable by
// neither its group nor others.
Result<std::string> read_task_file(const std::string& path) {
  struct stat st {};
  auto text = read_regular_file(path, kMaxTaskLineBytes, /*no_follow=*/false, &st);
  if (text) {
    const auto invoker = invoking_uid();
    if (st.st_uid != 0 && st.st_uid != ::getuid() && (!invoker || st.st_uid != *invoker))
      return Err{"the task file belongs to another user"};
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return Err{"the task file is writable by group or others"};
    return std::move(*text);
  }
  switch (text.error().kind) {
    case ReadFailure::Kind::NotRegular:
      return Err{"not a regular file"};
    case ReadFailure::Kind::TooLarge:
      return Err{"task file larger than " + std::to_string(kMaxTaskLineBytes) + " bytes"};
    case ReadFailure::Kind::System:
      break;
  }
  return Err{sys_error_text(text.error().error)};
}

// A helper holds provider keys in memory: no core dumps, no tracing by the
// operator's unprivileged processes.
//
// A package transaction cut short leaves dpkg half-done, so nothing meant for
// the operator's terminal may reach the helper or what it runs: it leaves
// the terminal's session (this fails only when it already leads a group, as
// under a sudo that gives it a terminal of its own) and ignores the
// terminal's signals, which sudo may also relay to it. A Ctrl-C stops the
// installer at once; the helper finishes the task at hand, then sees its
// input end and exits.
void harden_process() {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::signal(SIGPIPE, SIG_IGN);
  (void)::setsid();
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP}) ::signal(sig, SIG_IGN);
}

}  // namespace

void emit_line(const json& value) {
  std::string text = dump_json(value);
  text += '\n';
  std::lock_guard lock(output_lock());
  const int fd = g_channel.load();
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures are ignored
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void detach_channel() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fflush(stdout);
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) return;  // keep writing to descriptor 1
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      ::close(channel);
      return;
    }
    g_channel.store(channel);
  });
}

int serve_fd(int in_fd) {
  emit_line(json{{"ready", true}});
  LineReader reader(in_fd);
  std::string line;
  const ProgressFn progress = [](const json& record) { emit_line(record); };
  for (;;) {
    const auto got = reader.next(line);
    if (got == LineReader::Got::End) return 0;
    if (got == LineReader::Got::TooLong) {
      reply(Err{"bad task: task line longer than " + std::to_string(kMaxTaskLineBytes) +
                " bytes"});
      continue;
    }
    if (!utf8::is_valid(line)) return 0;  // input that is not text ends the helper
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (text::ascii_blank(line)) continue;
    auto task = read_task(line);
    if (!task) {
      reply(Err{"bad task: " + task.error()});
      continue;
    }
    reply(run_elevated_task(*task, progress));
  }
}

int serve() {
  harden_process();
  detach_channel();
  return serve_fd(STDIN_FILENO);
}

int run_task_file(const std::string& path) {
  harden_process();
  detach_channel();
  auto run = [&]() -> Result<void> {
    auto text = read_task_file(path);
    if (!text) return Err{"read task: " + text.error()};
    if (!utf8::is_valid(*text)) return Err{"read task: stream did not contain valid UTF-8"};
    auto task = read_task(*text);
    if (!task) return Err{"parse task: " + task.error()};
    return run_elevated_task(*task, {});
  };
  auto result = run();
  if (result) return 0;
  const std::string line = "elevated task failed: " + result.error() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace veltrane::installer::elevated
