#include "stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <thread>

#include "headless_format.hpp"
#include "headless_stop.hpp"
#include "veltrane/installer/core/snapshot.hpp"

namespace veltrane::installer::stop {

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

int StopRequest::listen(std::function<void()> wake, std::function<void()> settle) {
  std::lock_guard lock(mutex_);
  listening_ = true;
  wake_ = std::move(wake);
  settle_ = std::move(settle);
  return signal_;
}

void StopRequest::settle() {
  std::function<void()> settle;
  {
    std::lock_guard lock(mutex_);
    settle = settle_;
  }
  if (settle) settle();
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

// Written by the handler, which may run on any thread (the signals are not
// blocked anywhere, so that no process the program or its libraries start
// inherits a blocked mask): the first signal and when it came
// (CLOCK_MONOTONIC, ns), a second one that quits and when it came, and
// whether what the stop keeps has been kept. Each time is set, once, before
// its signal, so whoever reads a signal finds its time. The two pipes wake
// the thread that hands the first signal over and the watchdog.
std::atomic<int> g_first_signal{0};
std::atomic<long long> g_first_at{0};
std::atomic<int> g_quit_signal{0};
std::atomic<long long> g_quit_at{0};
std::atomic<bool> g_kept{false};
std::atomic<int> g_hand_fd{-1};
std::atomic<int> g_watch_fd{-1};
std::atomic<long long> g_deadline_ns{0};

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long long ns_of(std::chrono::milliseconds ms) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count();
}

// One byte into a non-blocking pipe; a full pipe already holds a wake-up.
void poke(const std::atomic<int>& fd) {
  const char byte = 1;
  const ssize_t written = ::write(fd.load(), &byte, 1);
  (void)written;
}

void on_stop_signal(int sig) {
  const int saved = errno;
  const long long now = monotonic_ns();
  long long unset = 0;
  g_first_at.compare_exchange_strong(unset, now);
  int first = 0;
  if (g_first_signal.compare_exchange_strong(first, sig)) {
    // The watchdog first: the deadline runs whatever the hand-over meets.
    poke(g_watch_fd);
    poke(g_hand_fd);
  } else if (second_signal_quits(first, sig, std::chrono::nanoseconds(now - g_first_at.load()))) {
    // A person asking again: the watchdog ends the program once what the
    // downloads received is written (at most kQuitWait from now).
    unset = 0;
    g_quit_at.compare_exchange_strong(unset, now);
    int none = 0;
    g_quit_signal.compare_exchange_strong(none, sig);
    poke(g_watch_fd);
  }
  errno = saved;
}

// What the stop keeps has been kept (or there is nothing to keep): a quit
// need not wait any more.
void mark_kept() {
  g_kept.store(true);
  poke(g_watch_fd);
}

// Takes every byte waiting in a non-blocking pipe.
void drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

// The watchdog: does nothing but wait on its pipe and the clock, so nothing
// the stop meets (an output that takes nothing, a wake that blocks, a stuck
// thread) holds it up. It ends the program with 128 + the first signal at
// the deadline, and with 128 + a quitting second signal once what the
// downloads received is kept, or kQuitWait after that signal.
[[noreturn]] void watchdog(int fd) {
  for (;;) {
    const long long now = monotonic_ns();
    long long wake_at = 0;  // none
    if (const int quit = g_quit_signal.load(); quit != 0) {
      const long long quit_end = g_quit_at.load() + ns_of(kQuitWait);
      if (g_kept.load() || now >= quit_end) _exit(128 + quit);
      wake_at = quit_end;
    }
    if (const int first = g_first_signal.load(); first != 0 && g_deadline_ns.load() > 0) {
      const long long end = g_first_at.load() + g_deadline_ns.load();
      if (now >= end) _exit(128 + first);
      if (wake_at == 0 || end < wake_at) wake_at = end;
    }
    int wait_ms = -1;
    if (wake_at != 0) wait_ms = static_cast<int>(std::min<long long>((wake_at - now) / 1'000'000 + 1, 60'000));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) > 0) drain(fd);
  }
}

// Writes all of `text` to standard output from a thread of its own and
// waits for it at most `limit`: an output that takes nothing is left to
// that thread, which the program's end takes with it.
void say_at_most(const std::string& text, std::chrono::milliseconds limit) {
  if (text.empty()) return;
  struct Said {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto said = std::make_shared<Said>();
  try {
    std::thread([text, said] {
      std::size_t at = 0;
      while (at < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
        if (n > 0) {
          at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
          break;  // a terminal that has gone hears nothing
        }
      }
      std::lock_guard lock(said->mutex);
      said->done = true;
      said->cv.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return;  // no thread: nothing is said
  }
  std::unique_lock lock(said->mutex);
  said->cv.wait_for(lock, limit, [&] { return said->done; });
}

// The thread that hands the first signal over to the run. When the run does
// not listen yet, nothing has been downloaded: it says `unheard_words`
// (waiting at most kWordsWait for the output) and ends the program. When it
// listens, the request has cancelled the downloads; this thread then waits
// until they have written what they received (the run's settle).
[[noreturn]] void hand_over(const std::shared_ptr<StopRequest>& stop, int fd, const std::string& unheard_words) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) drain(fd);
    const int sig = g_first_signal.load();
    if (sig == 0) continue;
    if (!stop->request(sig)) {
      mark_kept();
      say_at_most(unheard_words, kWordsWait);
      _exit(128 + sig);
    }
    stop->settle();
    mark_kept();
    // Nothing more to hand over: the run ends the program, or the
    // watchdog does.
    for (;;) ::pause();
  }
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

namespace {

bool take_signals(const std::shared_ptr<StopRequest>& stop, std::string unheard_words, std::chrono::milliseconds deadline) {
  int hand[2];
  int watch_pipe[2];
  if (::pipe2(hand, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (::pipe2(watch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(hand[0]);
    ::close(hand[1]);
    return false;
  }
  g_hand_fd.store(hand[1]);
  g_watch_fd.store(watch_pipe[1]);
  g_deadline_ns.store(ns_of(deadline));
  try {
    std::thread([fd = watch_pipe[0]] { watchdog(fd); }).detach();
    std::thread([stop, fd = hand[0], words = std::move(unheard_words)] { hand_over(stop, fd, words); }).detach();
  } catch (const std::exception&) {
    // A watchdog without its hand-over only waits for a signal that never
    // comes: no handler is installed.
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signals();
  action.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the program was started to ignore (nohup, a background job
    // of a shell without job control) stays ignored.
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);
  }
  return true;
}

}  // namespace

bool watch_signals(const std::shared_ptr<StopRequest>& stop, Face face) {
  std::string words = face == Face::terminal ? headless::interrupted_before_install() : std::string();
  return take_signals(stop, std::move(words), kStopDeadline);
}

// ---- The face's engine ---------------------------------------------------------------

int carry_out(StopRequest& stop, const std::shared_ptr<Engine>& engine, std::function<void()> tell_face,
              std::chrono::milliseconds close_wait) {
  return stop.listen(
      [engine, tell = std::move(tell_face)] {
        if (tell) tell();
        engine::begin_close(*engine);
      },
      [engine, close_wait] { (void)engine::close_downloads(*engine, close_wait); });
}

// ---- What goes on in the background ------------------------------------------------------

std::vector<std::string> packages_under_way(const json& snapshot, const Manifest& names_from) {
  std::vector<std::string> names;
  const json& comps = headless::member(snapshot, "comps");
  if (!comps.is_array()) return names;
  for (const auto& comp : comps) {
    const json& under_way = headless::member(comp, "packagesUnderWay");
    const json& id = headless::member(comp, "id");
    if (!under_way.is_boolean() || !under_way.get<bool>() || !id.is_string()) continue;
    for (const auto& component : names_from.components) {
      if (component.id == id.get<std::string>()) names.push_back(component.name);
    }
  }
  return names;
}

std::string background_words(Engine& engine, const Manifest& names_from) {
  return headless::background_install_line(packages_under_way(engine::build_snapshot(engine), names_from));
}

}  // namespace veltrane::installer::stop
