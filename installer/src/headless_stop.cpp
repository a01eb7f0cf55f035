#include "headless_stop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>

#include "headless_format.hpp"

namespace veltrane::installer::headless {

// ---- The request -------------------------------------------------------------------

bool StopRequest::request(int signal) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (signal_ == 0) signal_ = signal;
    if (!listening_) return false;
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

int StopRequest::listen(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  listening_ = true;
  wake_ = std::move(wake);
  return signal_;
}

int StopRequest::signal() const {
  std::lock_guard lock(mutex_);
  return signal_;
}

// ---- The signals --------------------------------------------------------------------

namespace {

// Written by the handler only: the first signal, and the pipe that wakes
// the thread that hands it over.
std::atomic<int> g_first_signal{0};
std::atomic<int> g_wake_fd{-1};

void on_stop_signal(int sig) {
  int none = 0;
  if (!g_first_signal.compare_exchange_strong(none, sig)) {
    // The second one: the program ends here, whatever it was doing.
    _exit(128 + sig);
  }
  const int saved = errno;
  const char byte = 1;
  const ssize_t written = ::write(g_wake_fd.load(), &byte, 1);
  (void)written;  // a full pipe already holds a wake-up
  errno = saved;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The only thread that takes the two signals: it waits on the pipe, and it
// stays for the second signal, whose handler runs on it.
void hand_over(const std::shared_ptr<StopRequest>& stop, int wake_fd) {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  bool handed = false;
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(wake_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The pipe cannot fail while its write end is open; should it, this
      // thread still waits for the signals.
      ::pause();
      continue;
    }
    if (handed) continue;
    handed = true;
    const int sig = g_first_signal.load();
    if (!stop->request(sig)) {
      // Before the commit: nothing has been downloaded, nothing is to keep.
      std::fputs(interrupted_before_install().c_str(), stdout);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(128 + sig);
    }
  }
}

}  // namespace

bool watch_stop_signals(const std::shared_ptr<StopRequest>& stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The reading end waits; only the handler's end must never block.
  const int flags = ::fcntl(fds[0], F_GETFL);
  if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  const sigset_t set = stop_signals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &set, &before);
  g_wake_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction old_int {}, old_term {};
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);
  // A signal the program was started to ignore (nohup, a background job of
  // a shell without job control) stays ignored.
  if (old_int.sa_handler == SIG_IGN) ::sigaction(SIGINT, &old_int, nullptr);
  if (old_term.sa_handler == SIG_IGN) ::sigaction(SIGTERM, &old_term, nullptr);
  try {
    std::thread([stop, fd = fds[0]] { hand_over(stop, fd); }).detach();
  } catch (const std::exception&) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    g_wake_fd.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  return true;
}

// ---- The words --------------------------------------------------------------------

std::string byte_text(std::uint64_t bytes) {
  const auto n = static_cast<double>(bytes);
  if (bytes < 1'000) return format("%llu B", static_cast<unsigned long long>(bytes));
  if (bytes < 1'000'000) return format("%.1f kB", n / 1e3);
  if (bytes < 1'000'000'000) return format("%.1f MB", n / 1e6);
  return format("%.1f GB", n / 1e9);
}

std::string stopping_line() {
  return "  Stopping — the downloads keep what they received. Press Ctrl-C again to quit at once.\n";
}

std::string interrupted_before_install() { return "\n  Interrupted before the install started.\n"; }

std::string interrupted_summary(std::uint64_t seconds, const std::vector<KeptDownload>& kept) {
  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  if (kept.empty()) return format("  Interrupted after %llum %02us; no download was cut short.\n", minutes, rest);
  std::string text = format("  Interrupted after %llum %02us — kept for the next run to resume:\n", minutes, rest);
  for (const auto& download : kept) {
    text += "    " + printable(download.file) + "  " + byte_text(download.held);
    if (download.total != 0) text += " of " + byte_text(download.total);
    if (!download.stopped) text += ", not stopped in time: the last of it may be lost";
    text += "\n";
  }
  return text;
}

}  // namespace veltrane::installer::headless
