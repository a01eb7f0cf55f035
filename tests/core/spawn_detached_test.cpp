// A detached child: it keeps running after the process that started it has
// ended, leads a session of its own, and is reaped when it ends first.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "process_groups.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::process {
namespace {

using testing::process_state;

// Waits (a safety limit only) until `pid` names no process any more.
bool gone(pid_t pid) {
  for (int i = 0; i < 4000; ++i) {
    if (process_state(pid) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(SpawnDetached, IsReapedWhenItEnds) {
  // Captured output is taken as the null device: nobody would read it.
  SpawnOptions options;
  options.argv = {"sh", "-c", "echo some output; echo more >&2; exit 3"};
  auto pid = spawn_detached(options);
  ASSERT_TRUE(pid) << pid.error();
  // A zombie would stay in the table with state Z; a reaped child leaves it.
  EXPECT_TRUE(gone(*pid)) << "state " << process_state(*pid);
  int raw = 0;
  EXPECT_EQ(::waitpid(*pid, &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnDetached, OutlivesTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(fds[0]);
    SpawnOptions options;
    options.argv = {"sleep", "60"};
    auto pid = spawn_detached(options);
    const pid_t value = pid ? *pid : -1;
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(pid ? 0 : 1);
  }
  ::close(fds[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  int raw = 0;
  ASSERT_EQ(::waitpid(starter, &raw, 0), starter);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  ASSERT_GT(child, 0);

  const char state = process_state(child);
  EXPECT_NE(state, 0);
  EXPECT_NE(state, 'Z');
  EXPECT_EQ(::getsid(child), child);  // a session (and group) of its own
  EXPECT_EQ(::getpgid(child), child);
  ::kill(child, SIGKILL);
}

TEST(SpawnDetached, StartFailureIsTheSystemText) {
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  auto pid = spawn_detached(options);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "/nonexistent/program: No such file or directory (os error 2)");
  options.argv = {};
  EXPECT_FALSE(spawn_detached(options));
}

}  // namespace
}  // namespace veltrane::process
