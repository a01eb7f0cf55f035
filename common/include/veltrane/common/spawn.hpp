#pragma once
// Child processes over posix_spawn.
//
// - The program gets an argument vector, never a shell command line.
// - Every descriptor of ours is closed in the child except its own standard
//   streams; our pipe ends are close-on-exec, so no other child inherits them.
// - The child starts with default signal dispositions (our SIGPIPE ignore is
//   not passed on) and an empty signal mask.
// - A child is reaped by its pid only. Never waitpid(-1): GLib and WebKit
//   have children of their own that are not ours to reap.
//
// A `Child` owns its pid: destroying one that was not reaped kills it (its
// whole group when it has its own) and reaps it. Nothing is signalled after
// the reap, when the pid may already name another process.
//
// Long-lived children (servers talking over their standard streams) take
// their pipe ends out of the `Child` and read them on threads of their own;
// `write_all` writes to such a pipe without ever raising SIGPIPE.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::process {

enum class Group { Inherit, Own };     // Own: the child leads a new process group
enum class Stdin { Null, Pipe, Inherit };  // Null: standard input on /dev/null
enum class Output { Capture, Null, Inherit };

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  // Variables set (or replaced) on top of the environment.
  std::vector<std::pair<std::string, std::string>> env_set;
  // Variables removed from the environment.
  std::vector<std::string> env_unset;
  // When true the child starts from an empty environment plus env_set.
  bool clear_env = false;
  std::optional<std::filesystem::path> cwd;
  Group group = Group::Inherit;
  Stdin stdin_mode = Stdin::Null;
  Output stdout_mode = Output::Capture;
  Output stderr_mode = Output::Capture;
};

// How a child ended.
struct ExitStatus {
  int code = -1;    // exit code, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it, or 0
  bool success() const { return code == 0; }
};

struct SpawnAccess;

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The child's process group when it has its own, else 0.
  pid_t pgid() const { return own_group_ ? pid_ : 0; }

  // Our ends of the pipes (invalid when not piped). Close-on-exec.
  UniqueFd& stdin_fd() { return stdin_; }
  UniqueFd& stdout_fd() { return stdout_; }
  UniqueFd& stderr_fd() { return stderr_; }

  // Sends SIGKILL to the child's group when it has its own, else to the child.
  // Does nothing once the child is reaped. ESRCH (already gone) is fine.
  void kill();
  // True once the child has ended, without reaping it (an ended child stays a
  // zombie, so its group can still be killed).
  bool has_exited() const;
  // The same question, with the system's error text when it cannot be
  // answered (for instance when someone else reaped the child).
  Result<bool> check_exited() const;
  // Waits for the child to end and reaps it. Returns the stored status when it
  // was already reaped.
  Result<ExitStatus> wait();
  // Reaps the child if it has ended; nothing when it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Kills and reaps; safe to call more than once.
  void kill_and_reap();

  bool reaped() const { return status_.has_value(); }

 private:
  friend struct SpawnAccess;  // spawn and spawn_detached, in spawn.cpp
  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Starts a child. The error is "{argv[0]}: {system error text}".
Result<Child> spawn(const SpawnOptions& options);

// Starts a child that the caller never waits for and that outlives us: it
// is not killed when we end, and a detached thread of ours reaps it when it
// ends first, so it never stays a zombie. The child leads a session of its
// own (so a Ctrl-C or hang-up of our terminal does not reach it); `group` is
// not used. Nobody reads from or writes to it: Capture and Pipe are taken as
// Null. The child's pid, or spawn's error.
Result<pid_t> spawn_detached(const SpawnOptions& options);

// Sends SIGKILL to the process group `pgid`. A group that no longer exists
// (ESRCH) counts as done; any other failure is the system's error text.
// Only for a group whose leader is a child of ours that is not reaped yet:
// after the reap its id may name someone else's group.
Result<void> kill_group(pid_t pgid);

// Writes all of `data` to `fd` (a pipe to a child), retrying short writes and
// interruptions. A reader that has gone is the error "Broken pipe (os error
// 32)"; the SIGPIPE signal is never raised, whatever its disposition.
Result<void> write_all(int fd, std::string_view data);

struct RunOutput {
  ExitStatus status;
  bool timed_out = false;  // killed at the deadline
  std::string out;
  std::string err;
};

// Runs a child to its end, capturing its standard output and error, with
// standard input on /dev/null. When `timeout` passes first the child (and its
// group, when Group::Own) is killed and reaped, and `timed_out` is set. The
// child is always reaped before this returns. Only failure to start is an
// error.
Result<RunOutput> run(SpawnOptions options, std::chrono::milliseconds timeout);

}  // namespace veltrane::process
