#include "veltrane/common/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "veltrane/common/sys_error.hpp"

extern char** environ;

namespace veltrane::process {
namespace {

// Captured output beyond this is read and dropped, so a runaway child cannot
// exhaust our memory.
constexpr std::size_t kCaptureLimit = 16u << 20;

// How long the pipes are still read after the child has ended. What the child
// wrote is already in them; only something it left running could write more,
// and that is not waited for.
constexpr std::chrono::milliseconds kExitGrace{250};

// Moves fd to a number >= 3 with close-on-exec, so it can never collide with
// the child's standard streams while they are being set up.
Result<UniqueFd> above_stdio(int fd) {
  UniqueFd in(fd);
  if (fd >= 3) return in;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Err{last_sys_error()};
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{last_sys_error()};
  auto r = above_stdio(fds[0]);
  auto w = above_stdio(fds[1]);
  if (!r) return Err{r.error()};
  if (!w) return Err{w.error()};
  return Pipe{std::move(*r), std::move(*w)};
}

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

std::vector<std::string> build_env(const SpawnOptions& o) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  if (!o.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      const auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(kv.substr(0, eq));
      if (vars.emplace(key, std::string(kv.substr(eq + 1))).second) order.push_back(key);
    }
  }
  for (const auto& name : o.env_unset) vars.erase(name);
  for (const auto& [k, v] : o.env_set) {
    if (vars.find(k) == vars.end()) order.push_back(k);
    vars[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& k : order) {
    auto it = vars.find(k);
    if (it != vars.end()) out.push_back(k + "=" + it->second);
  }
  return out;
}

// RAII for the two posix_spawn attribute objects.
struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill() {
  // Once reaped, the pid (and the group id) may name someone else's process.
  if (pid_ <= 0 || status_) return;
  ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

bool Child::has_exited() const {
  auto exited = check_exited();
  return exited && *exited;
}

Result<bool> Child::check_exited() const {
  if (status_) return true;
  if (pid_ <= 0) return Err{"no child"};
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie: its pid, and so its group id, stay
  // reserved until we reap it.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return Err{"waitid: " + last_sys_error()};
  }
  return info.si_pid == pid_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Err{"no child"};
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Err{"waitpid: " + last_sys_error()};
  }
  status_ = decode_status(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return Err{"no child"};
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Err{"waitpid: " + last_sys_error()};
  }
  status_ = decode_status(raw);
  return status_;
}

void Child::kill_and_reap() {
  if (pid_ <= 0) return;
  if (!status_) {
    kill();
    (void)wait();
  }
  pid_ = -1;
}

namespace {

// How the child is placed among processes: in our group, leading a group of
// its own, or leading a session of its own (which also gives it its own
// group and no controlling terminal).
enum class Placement { Inherit, OwnGroup, OwnSession };

}  // namespace

struct SpawnAccess {
  static Result<Child> spawn_placed(const SpawnOptions& options, Placement placement);
  static pid_t release(Child& child) { return std::exchange(child.pid_, -1); }
};

Result<Child> spawn(const SpawnOptions& options) {
  return SpawnAccess::spawn_placed(
      options, options.group == Group::Own ? Placement::OwnGroup : Placement::Inherit);
}

Result<Child> SpawnAccess::spawn_placed(const SpawnOptions& options, Placement placement) {
  if (options.argv.empty() || options.argv[0].empty()) return Err{"spawn: empty argument vector"};
  const std::string& program = options.argv[0];
  auto fail = [&](const std::string& text) { return Err{program + ": " + text}; };

  SpawnAttrs sa;
  Child child;
  UniqueFd child_in, child_out, child_err;  // the child's ends, closed after spawn

  if (options.stdin_mode == Stdin::Pipe) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    child.stdin_ = std::move(p->write);
    child_in = std::move(p->read);
    posix_spawn_file_actions_adddup2(&sa.actions, child_in.get(), STDIN_FILENO);
  } else if (options.stdin_mode == Stdin::Null) {
    posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }  // Stdin::Inherit: the child reads our own standard input

  auto set_output = [&](Output mode, int target, UniqueFd& ours, UniqueFd& theirs) -> Result<void> {
    switch (mode) {
      case Output::Capture: {
        auto p = make_pipe();
        if (!p) return Err{p.error()};
        ours = std::move(p->read);
        theirs = std::move(p->write);
        posix_spawn_file_actions_adddup2(&sa.actions, theirs.get(), target);
        break;
      }
      case Output::Null:
        posix_spawn_file_actions_addopen(&sa.actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Output::Inherit:
        break;
    }
    return {};
  };
  if (auto r = set_output(options.stdout_mode, STDOUT_FILENO, child.stdout_, child_out); !r) {
    return fail(r.error());
  }
  if (auto r = set_output(options.stderr_mode, STDERR_FILENO, child.stderr_, child_err); !r) {
    return fail(r.error());
  }
  // Whatever a library of ours left open without close-on-exec stays here.
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&sa.actions, options.cwd->c_str());

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  if (placement == Placement::OwnGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  } else if (placement == Placement::OwnSession) {
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#else
    // Without setsid in posix_spawn a group of its own still keeps our
    // terminal's Ctrl-C away from it.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
#endif
  }
  posix_spawnattr_setflags(&sa.attr, flags);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = build_env(options);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(),
                                         envp.data())
                        : ::posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(),
                                        envp.data());
  if (rc != 0) return fail(sys_error_text(rc));
  child.pid_ = pid;
  child.own_group_ = placement != Placement::Inherit;
  return child;
}

Result<pid_t> spawn_detached(const SpawnOptions& options) {
  SpawnOptions detached = options;
  // Nobody would read a pipe to a detached child, and a full one would stop it.
  if (detached.stdin_mode == Stdin::Pipe) detached.stdin_mode = Stdin::Null;
  if (detached.stdout_mode == Output::Capture) detached.stdout_mode = Output::Null;
  if (detached.stderr_mode == Output::Capture) detached.stderr_mode = Output::Null;
  auto spawned = SpawnAccess::spawn_placed(detached, Placement::OwnSession);
  if (!spawned) return Err{spawned.error()};
  // From here the Child no longer owns the pid: destroying it must not kill
  // the program we just started.
  const pid_t pid = SpawnAccess::release(*spawned);
  try {
    std::thread([pid] {
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the program still runs, and when it ends
    // before we do it stays a zombie until we end. Nothing else is lost.
  }
  return pid;
}

Result<void> kill_group(pid_t pgid) {
  if (pgid <= 0) return Err{sys_error_text(EINVAL)};
  if (::kill(-pgid, SIGKILL) == 0 || errno == ESRCH) return {};
  return Err{last_sys_error()};
}

Result<void> write_all(int fd, std::string_view data) {
  // SIGPIPE is blocked on this thread for the write. When the write fails
  // with EPIPE the signal it raised is pending on the thread; it is taken
  // back unless one was already pending before, which is left as it was.
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int failure = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    failure = errno;
    break;
  }
  if (failure == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (failure != 0) return Err{sys_error_text(failure)};
  return {};
}

Result<RunOutput> run(SpawnOptions options, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  options.stdin_mode = Stdin::Null;
  auto spawned = spawn(options);
  if (!spawned) return Err{spawned.error()};
  Child child = std::move(*spawned);
  auto deadline = Clock::now() + timeout;

  RunOutput result;
  // A pidfd turns "the child ended" into one more readable descriptor; on a
  // kernel without it we fall back to polling the pid every 10 ms.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

  struct Stream {
    UniqueFd* fd;
    std::string* sink;
  };
  std::array<Stream, 2> streams{Stream{&child.stdout_fd(), &result.out},
                                Stream{&child.stderr_fd(), &result.err}};
  for (auto& s : streams) {
    if (s.fd->valid()) ::fcntl(s.fd->get(), F_SETFL, ::fcntl(s.fd->get(), F_GETFL) | O_NONBLOCK);
  }

  // The child is not reaped before the end, so its group can still be
  // killed safely then.
  bool exited = false;
  auto check_exit = [&] {
    exited = child.has_exited();
    if (exited) deadline = std::min(deadline, Clock::now() + kExitGrace);
  };

  for (;;) {
    const bool pipes_open = streams[0].fd->valid() || streams[1].fd->valid();
    if (exited && !pipes_open) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;

    std::array<pollfd, 3> fds{};
    std::array<Stream*, 3> owners{};
    nfds_t n = 0;
    for (auto& s : streams) {
      if (!s.fd->valid()) continue;
      fds[n] = pollfd{s.fd->get(), POLLIN, 0};
      owners[n++] = &s;
    }
    const bool watch_pid = !exited && pidfd.valid();
    if (watch_pid) fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    if (!exited && !pidfd.valid()) remaining = std::min<long long>(remaining, 10);

    const int pr = ::poll(fds.data(), n, static_cast<int>(remaining));
    if (pr < 0 && errno != EINTR) break;

    for (nfds_t i = 0; i < n; ++i) {
      if (!owners[i] || fds[i].revents == 0) continue;
      Stream& s = *owners[i];
      std::array<char, 16384> buf{};
      for (;;) {
        const ssize_t got = ::read(s.fd->get(), buf.data(), buf.size());
        if (got > 0) {
          const auto room = kCaptureLimit - std::min(kCaptureLimit, s.sink->size());
          s.sink->append(buf.data(), std::min(room, static_cast<std::size_t>(got)));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        s.fd->reset();  // end of stream or a read error
        break;
      }
    }
    if (!exited && (!pidfd.valid() || (watch_pid && fds[n - 1].revents != 0))) check_exit();
    if (!exited && !pipes_open) check_exit();
  }

  if (!exited) check_exit();
  if (!exited) {
    result.timed_out = true;
    child.kill();
  } else if (child.pgid() != 0) {
    // The child is done, but something it left in its group may still hold
    // the pipes; nothing of a finished run may outlive it.
    child.kill();
  }
  auto st = child.wait();
  if (!st) return Err{st.error()};
  result.status = *st;
  return result;
}

}  // namespace veltrane::process
