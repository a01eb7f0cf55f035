#include "headless_stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

bool second_signal_quits(int first, int sig, std::chrono::nanoseconds since_first) {
  const bool asked = sig == SIGINT || (sig == SIGTERM && first == SIGTERM);
  return asked && since_first >= kSecondSignalGap;
}

namespace {

// Written by the handler only: the first signal and when it came
// (CLOCK_MONOTONIC, ns), and the pipe that wakes the thread that hands it
// over. The handler runs on that one thread, with the three signals blocked
// while it runs, so it never interrupts itself.
std::atomic<int> g_first_signal{0};
std::atomic<long long> g_first_at{0};
std::atomic<int> g_wake_fd{-1};

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void on_stop_signal(int sig) {
  const int saved = errno;
  const long long now = monotonic_ns();
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, sig)) {
    g_first_at.store(now);
    const char byte = 1;
    const ssize_t written = ::write(g_wake_fd.load(), &byte, 1);
    (void)written;  // a full pipe already holds a wake-up
  } else if (second_signal_quits(none, sig, std::chrono::nanoseconds(now - g_first_at.load()))) {
    // A person asking again: the program ends here, whatever it was doing.
    _exit(128 + sig);
  }
  errno = saved;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The only thread that takes the signals: it waits on the pipe, and it stays
// for a second signal, whose handler runs on it, and for the deadline.
void hand_over(const std::shared_ptr<StopRequest>& stop, int wake_fd, const StopSignals& how) {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  bool handed = false;
  long long end_at = 0;
  for (;;) {
    int wait_ms = -1;
    if (end_at != 0) {
      const long long left = end_at - monotonic_ns();
      if (left <= 0) {
        // The stop did not end in time (a terminal that takes no output, a
        // stuck thread): the program ends here. What the downloads received
        // was written when they were cancelled.
        _exit(128 + g_first_signal.load());
      }
      wait_ms = static_cast<int>(std::min<long long>(left / 1'000'000 + 1, 60'000));
    }
    pollfd p{wake_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) {
      // The pipe cannot fail while its write end is open; should it, this
      // thread still waits for the signals (and the deadline).
      ::sleep(1);
      continue;
    }
    if (ready <= 0) continue;
    char byte = 0;
    const ssize_t n = ::read(wake_fd, &byte, 1);
    if (n <= 0 || handed) continue;
    handed = true;
    const int sig = g_first_signal.load();
    if (how.deadline.count() > 0) {
      end_at = g_first_at.load() + std::chrono::duration_cast<std::chrono::nanoseconds>(how.deadline).count();
    }
    if (!stop->request(sig)) {
      // Nobody listens yet: nothing has been downloaded, nothing is to keep.
      if (!how.unheard_words.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, how.unheard_words.data(), how.unheard_words.size());
        (void)written;  // a terminal that has gone hears nothing
      }
      _exit(128 + sig);
    }
  }
}

}  // namespace

bool watch_stop_signals(const std::shared_ptr<StopRequest>& stop, StopSignals how) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const sigset_t set = stop_signals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &set, &before);
  g_wake_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = set;
  action.sa_flags = SA_RESTART;
  struct sigaction old_int {}, old_term {}, old_hup {};
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);
  ::sigaction(SIGHUP, &action, &old_hup);
  // A signal the program was started to ignore (nohup, a background job of
  // a shell without job control) stays ignored.
  if (old_int.sa_handler == SIG_IGN) ::sigaction(SIGINT, &old_int, nullptr);
  if (old_term.sa_handler == SIG_IGN) ::sigaction(SIGTERM, &old_term, nullptr);
  if (old_hup.sa_handler == SIG_IGN) ::sigaction(SIGHUP, &old_hup, nullptr);
  try {
    std::thread([stop, fd = fds[0], how = std::move(how)] { hand_over(stop, fd, how); }).detach();
  } catch (const std::exception&) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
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
