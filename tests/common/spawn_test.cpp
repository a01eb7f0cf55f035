/*
 * Tests the process helpers: run starts a child, gathers its stdout and stderr and waits up to a
 * deadline, while spawn returns a child whose pipes, wait, try_wait, check_exited and destructor
 * the tests drive by hand. sh wraps a script as /bin/sh -c so that cases can be written as shell
 * text. Failures come back as text ending in "(os error N)", and a status holds either an exit
 * code or, with code -1, the signal that ended the child.
 */
#include "veltrane/common/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace veltrane::process {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SpawnOptions sh(std::string script) {
  SpawnOptions o;
  // The whole script is one argument after -c, so the shell parses it and spawn passes it
  // untouched.
  o.argv = {"/bin/sh", "-c", std::move(script)};
  return o;
}

TEST(SpawnRun, ExitCodesSignalsAndCapturedStreams) {
  // A code of -1 with a signal means the child was killed, as when the shell sends itself SIGTERM;
  // the cat row ends only because stdin is /dev/null and cat reads end-of-file at once.
  static const struct {
    const char* script;
    int code;
    int signal;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo hello; echo oops >&2", 0, 0, "hello\n", "oops\n"},
      {"exit 3", 3, 0, "", ""},
      {"printf 'no newline'; exit 1", 1, 0, "no newline", ""},
      {"kill -TERM $$", -1, SIGTERM, "", ""},
      {"cat; echo after-stdin", 0, 0, "after-stdin\n", ""},  // stdin is /dev/null
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.script);
    auto r = run(sh(row.script), 10s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->status.code, row.code);
    EXPECT_EQ(r->status.signal, row.signal);
    EXPECT_EQ(r->out, row.out);
    EXPECT_EQ(r->err, row.err);
  }
}

TEST(SpawnRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream is far larger than a pipe buffer, so the child blocks on whichever one is not
  // drained; the test passes only if run reads both as they fill.
  auto r = run(sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"), 20s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 3000000u);
  EXPECT_EQ(r->err.size(), 2000000u);
}

TEST(SpawnRun, TimeOutKillsTheWholeGroup) {
  // The background sleep shares the shell's group, and Group::Own makes that group the child's
  // own, so the timeout's SIGKILL must reach both sleeps for run to return within 5 s.
  auto o = sh("sleep 30 & sleep 30; echo never");
  o.group = Group::Own;
  const auto start = Clock::now();
  auto r = run(o, 300ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status.signal, SIGKILL);
  EXPECT_EQ(r->out, "");
}

TEST(SpawnRun, ALeftoverGrandchildHoldingThePipeDoesNotHoldUsUp) {
  // The background sleep inherits the stdout pipe and keeps it open after the shell exits, so
  // finishing well under 10 s shows run returns once the direct child has exited rather than
  // waiting for end-of-file.
  auto o = sh("sleep 30 & echo done");
  o.group = Group::Own;
  const auto start = Clock::now();
  auto r = run(o, 20s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(Clock::now() - start, 10s);  // not the 20 s deadline, nor the sleep
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->status.code, 0);
  EXPECT_EQ(r->out, "done\n");
}

TEST(SpawnRun, NoDescriptorOfOursLeaksIntoTheChild) {
  // A descriptor opened without close-on-exec, as a careless library might.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  SpawnOptions o;
  o.argv = {"/bin/ls", "/proc/self/fd"};
  auto r = run(o, 10s);
  ::close(leaky);
  ASSERT_TRUE(r) << r.error();
  // 0, 1, 2 and the directory ls itself opens to list them.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(SpawnRun, ChildGetsDefaultSignalsEvenWhenWeIgnoreSigpipe) {
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  auto r = run(sh("kill -PIPE $$; echo survived"), 10s);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status.signal, SIGPIPE);
  EXPECT_EQ(r->out, "");
}

TEST(SpawnRun, EnvironmentAndWorkingDirectory) {
  ::setenv("VELTRANE_SPAWN_DROP", "x", 1);
  // ${VAR-unset} prints "unset" only when the variable is missing altogether, so the output shows
  // env_unset removed an inherited variable, env_set passed "one two" as one value and cwd took
  // effect.
  auto o = sh("echo \"$A|${VELTRANE_SPAWN_DROP-unset}|$(pwd)\"");
  o.env_set = {{"A", "one two"}};
  o.env_unset = {"VELTRANE_SPAWN_DROP"};
  o.cwd = "/";
  auto r = run(o, 10s);
  ::unsetenv("VELTRANE_SPAWN_DROP");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "one two|unset|/\n");

  SpawnOptions bare = sh("echo \"${HOME-none}|$B\"");
  // clear_env starts from an empty environment, so HOME is gone and only B, from env_set, is seen.
  bare.clear_env = true;
  bare.env_set = {{"B", "b"}};
  auto r2 = run(bare, 10s);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(r2->out, "none|b\n");
}

TEST(SpawnRun, ArgumentsAreNeverInterpretedByAShell) {
  SpawnOptions o;
  o.argv = {"/bin/echo", "$HOME", "; rm -rf /", "`id`"};
  auto r = run(o, 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "$HOME ; rm -rf / `id`\n");
}

TEST(Spawn, MissingProgramIsAnErrorNamingIt) {
  SpawnOptions o;
  o.argv = {"/nonexistent/tool", "-L"};
  auto r = run(o, 1s);
  ASSERT_FALSE(r);
  // The message is argv[0], a colon, the system text and the errno; a name without a slash also
  // fails with ENOENT, and an empty argv fails as well.
  EXPECT_EQ(r.error(), "/nonexistent/tool: No such file or directory (os error 2)");

  o.argv = {"veltrane-no-such-tool-on-path"};
  auto by_name = spawn(o);
  ASSERT_FALSE(by_name);
  EXPECT_NE(by_name.error().find("(os error 2)"), std::string::npos);

  EXPECT_FALSE(spawn(SpawnOptions{}));
}

TEST(SpawnChild, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    SpawnOptions o;
    o.argv = {"/bin/sleep", "30"};
    o.group = Group::Own;
    auto c = spawn(o);
    ASSERT_TRUE(c) << c.error();
    pid = c->pid();
    EXPECT_EQ(c->pgid(), pid);
    // try_wait gives an empty optional while the child runs; leaving the block destroys the child,
    // which kills and reaps it.
    auto st = c->try_wait();
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->has_value());
  }
  // Reaped: the pid no longer names a process (not even a zombie of ours).
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(SpawnChild, PipedStdinReachesTheChild) {
  SpawnOptions o;
  o.argv = {"/bin/cat"};
  o.stdin_mode = Stdin::Pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(::write(c->stdin_fd().get(), "ping\n", 5), 5);
  // Closing our write end gives cat end-of-file so it exits and closes stdout; without it the read
  // loop would never end.
  c->stdin_fd().reset();
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(c->stdout_fd().get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(out, "ping\n");
  auto st = c->wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->success());
}

TEST(SpawnChild, InheritedStdinIsOurOwnAndNullIsDevNull) {
  // The test's standard input is replaced by a pipe of our own, so the check
  // does not depend on what the runner gave us.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  auto read_stdin_of_child = [](Stdin mode) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "read -r line; printf '%s' \"$line\""};
    o.stdin_mode = mode;
    auto c = spawn(o);
    if (!c) return "failed: " + c.error();
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(c->stdout_fd().get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    (void)c->wait();
    return out;
  };
  // The line is written before the child starts, so its read finds it at once; with Stdin::Null
  // the read gets end-of-file and nothing is printed.
  ASSERT_EQ(::write(fds[1], "from our stdin\n", 15), 15);
  const std::string inherited = read_stdin_of_child(Stdin::Inherit);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(inherited, "from our stdin");
  EXPECT_EQ(read_stdin_of_child(Stdin::Null), "");
}

TEST(SpawnChild, WritingToAChildThatClosedItsInputIsAnErrorNotASignal) {
  // SIGPIPE keeps its default disposition here: raised, it would end the test.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  SpawnOptions o;
  o.argv = {"/bin/true"};
  o.stdin_mode = Stdin::Pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c) << c.error();
  // Waiting first leaves no reader on the pipe, so the first write fails with EPIPE; with SIGPIPE
  // at its default the test survives only if write_all keeps the signal from being delivered.
  ASSERT_TRUE(c->wait());
  const std::string big(1 << 20, 'x');
  auto r = write_all(c->stdin_fd().get(), big);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal was taken back";
}

TEST(SpawnChild, WriteAllDeliversEverythingToALiveReader) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "wc -c"};
  o.stdin_mode = Stdin::Pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c) << c.error();
  // The data is larger than a default Linux pipe buffer, so write_all must keep writing as wc
  // reads; closing stdin then lets wc print its count.
  ASSERT_TRUE(write_all(c->stdin_fd().get(), std::string(300000, 'y')));
  c->stdin_fd().reset();
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(c->stdout_fd().get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(out, "300000\n");
  ASSERT_TRUE(c->wait());
}

TEST(SpawnChild, KillGroupEndsEveryMemberAndAGoneGroupIsDone) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "sleep 30 & echo started; wait"};
  o.group = Group::Own;
  auto c = spawn(o);
  ASSERT_TRUE(c) << c.error();
  char buf[16];
  // Reading "started" ensures the background sleep exists before the group is killed.
  ASSERT_GT(::read(c->stdout_fd().get(), buf, sizeof buf), 0);  // the grandchild runs
  auto exited = c->check_exited();
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_FALSE(*exited);
  ASSERT_TRUE(kill_group(c->pgid()));
  // The grandchild held the output pipe too: it closes only when both are gone.
  while (::read(c->stdout_fd().get(), buf, sizeof buf) > 0) {
  }
  auto st = c->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  exited = c->check_exited();
  ASSERT_TRUE(exited);
  EXPECT_TRUE(*exited);

  SpawnOptions t;
  t.argv = {"/bin/true"};
  t.group = Group::Own;
  auto gone = spawn(t);
  ASSERT_TRUE(gone);
  const pid_t pgid = gone->pgid();
  ASSERT_TRUE(gone->wait());
  EXPECT_TRUE(kill_group(pgid));  // ESRCH: nothing left, which is fine
  // A group id of 0 is refused rather than passed on.
  EXPECT_FALSE(kill_group(0));
}

}  // namespace
}  // namespace veltrane::process
