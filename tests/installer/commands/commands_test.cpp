// The command runner and one-shot elevation, against recording stand-ins.
#include "veltrane/installer/commands/commands.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "standin_bin.hpp"

namespace veltrane::installer::install {
namespace {

using testing::Call;
using testing::StandinBin;
using testing::ScopedEnv;
using testing::TempDir;

// What our own standard input is, as the stand-ins record theirs.
std::string own_stdin() {
  char own[4096] = {};
  // readlink returns the number of bytes written, so the string takes exactly n bytes; on failure
  // or an empty result the text is empty.
  const ssize_t n = ::readlink("/proc/self/fd/0", own, sizeof own - 1);
  return n > 0 ? std::string(own, static_cast<std::size_t>(n)) : std::string();
}

// Only terminal mode is set and every other field keeps its default; terminal true is what steers
// elevation to interactive sudo below.
InstallCtx ctx(bool terminal) {
  InstallCtx c;
  c.terminal = terminal;
  return c;
}

// A nonzero code adds the last non-blank line, trimmed, taken from stderr and falling back to
// stdout when stderr is blank: stdout "a\n  b \n" with stderr " \n" gives "b". With no such line,
// the message ends at the code.
TEST(CheckOutput, JudgesTheExitCodeAndTheLastLine) {
  static const struct {
    const char* name;
    CommandOutput output;
    const char* expected;  // nullptr: success
  } cases[] = {
      {"zero", {"out\n", "err\n", 0}, nullptr},
      {"stderr last line", {"o\n", "first\nsecond line\n\n", 1}, "tool exited with code 1: second line"},
      {"stdout only", {"a\n  b \n", " \n", 2}, "tool exited with code 2: b"},
      {"nothing written", {"", "  \n", 3}, "tool exited with code 3"},
      {"signal", {"", "", -1}, "tool exited with code -1"},
      {"one line", {"", "  only  ", 4}, "tool exited with code 4: only"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto r = check_output(row.output, "tool");
    // nullptr marks the success rows; every other row must fail with exactly its text.
    if (row.expected == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.expected);
    }
  }
}

TEST(RunCapture, CollectsBothOutputsAndTheCode) {
  // 0xFF is not valid UTF-8, so captured stdout shows it replaced by U+FFFD; stderr and exit code
  // 5 come back separately.
  auto r = run_capture("/bin/sh", {"-c", "printf 'a\\377b'; echo err >&2; exit 5"}, false);
  ASSERT_TRUE(r) << r.error();
  // The literal is split because b is a hex digit: written as one literal, "\xBDb" would be read
  // as a single escape.
  EXPECT_EQ(r->out, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->code, 5);
}

TEST(RunCapture, PassesArgumentsUnchangedWithoutAShell) {
  StandinBin bin({"tool"});
  auto r = run_capture("tool", {"a b", "$HOME", ";", "*", ""}, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(bin.calls(), (std::vector<Call>{{"tool", "a b", "$HOME", ";", "*", ""}}));
}

TEST(RunCapture, ASignalGivesCodeMinusOne) {
  // The shell kills itself with SIGKILL, so it has no exit status, and run_capture reports that
  // end as code -1.
  auto r = run_capture("/bin/sh", {"-c", "kill -9 $$"}, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, -1);
}

TEST(RunCapture, AMissingProgramGivesTheSystemText) {
  TempDir dir;
  // A path with a slash that is not there gives the program text, the system message and the errno
  // (ENOENT); a bare name not on PATH gives the same form, in interactive mode too.
  auto r = run_capture((dir / "nope").string(), {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "nope").string() + ": No such file or directory (os error 2)");
  auto bare = run_capture("veltrane-no-such-program", {}, true);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "veltrane-no-such-program: No such file or directory (os error 2)");
}

// The third argument false captures output and gives the child /dev/null as stdin; true passes our
// own streams, so nothing is captured. Both children stay in our process group.
TEST(RunCapture, CapturedReadsNullAndInteractiveKeepsOurStreamsAndGroup) {
  StandinBin bin({"tool"});
  bin.out("tool", "printed\n");
  auto captured = run_capture("tool", {}, false);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->out, "printed\n");
  auto interactive = run_capture("tool", {}, true);
  ASSERT_TRUE(interactive) << interactive.error();
  EXPECT_EQ(interactive->out, "");
  EXPECT_EQ(interactive->err, "");

  const auto meta = bin.meta();
  ASSERT_EQ(meta.size(), 2u);
  const std::string group = "pgid=" + std::to_string(::getpgrp());
  EXPECT_NE(meta[0].find(group), std::string::npos) << meta[0];
  EXPECT_NE(meta[0].find("stdin=/dev/null"), std::string::npos) << meta[0];
  EXPECT_NE(meta[1].find(group), std::string::npos) << meta[1];
  EXPECT_NE(meta[1].find("stdin=" + own_stdin()), std::string::npos) << meta[1];
}

// PATH is searched left to right, so a/tool wins over b/tool, and a directory found on PATH is not
// a match.
TEST(Which, FindsRegularFilesOnPathOnly) {
  TempDir dir;
  testing::write_text(dir / "a" / "tool", "");
  std::filesystem::create_directories(dir / "b" / "dironly");
  testing::write_text(dir / "b" / "tool", "");
  ScopedEnv env;
  env.set("PATH", (dir / "a").string() + ":" + (dir / "b").string());
  EXPECT_EQ(which("tool"), (dir / "a" / "tool").string());
  EXPECT_EQ(which("dironly"), std::nullopt);
  EXPECT_EQ(which("missing"), std::nullopt);
  // A name with a slash is only tested for existence, folders included.
  EXPECT_EQ(which((dir / "b" / "dironly").string()), (dir / "b" / "dironly").string());
  EXPECT_EQ(which((dir / "nothing").string()), std::nullopt);
  // With PATH unset, a bare name is never found, but an absolute path still resolves by existence.
  env.set("PATH", std::nullopt);
  EXPECT_EQ(which("tool"), std::nullopt);
  EXPECT_EQ(which("/bin/sh"), "/bin/sh");
}

TEST(Which, ARelativeNameWithASlashIsTestedFromTheWorkingFolder) {
  TempDir dir;
  testing::write_text(dir / "tool", "");
  // The working folder is process-wide, so the old one is put back at the end; the name is
  // returned as given, not made absolute.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(which("./tool"), "./tool");
  EXPECT_EQ(which("./other"), std::nullopt);
  std::filesystem::current_path(old);
}

// The elevation route, decided by `id -u`, the display, terminal mode and
// whether pkexec is on PATH.
class RunElevatedOnce : public ::testing::Test {
 protected:
  StandinBin bin{{"id", "pkexec", "sudo", "tool"}};
  void SetUp() override {
    bin.env().set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
  }
};

// When id -u reports root, the tool runs directly with no pkexec or sudo, even with a display set.
TEST_F(RunElevatedOnce, RootRunsTheProgramDirectly) {
  bin.as_root(true);
  bin.env().set("DISPLAY", ":0");
  ASSERT_TRUE(run_elevated_once("tool", {"x"}, ctx(false)));
  EXPECT_EQ(bin.calls(), (std::vector<Call>{{"id", "-u"}, {"tool", "x"}}));
}

// WAYLAND_DISPLAY alone counts as a display, so pkexec is chosen; the calls show pkexec and then
// the tool with the same arguments.
TEST_F(RunElevatedOnce, WaylandAloneIsADisplayForPkexec) {
  bin.as_root(false);
  bin.env().set("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(run_elevated_once("tool", {"x", "y"}, ctx(false)));
  EXPECT_EQ(bin.calls(),
            (std::vector<Call>{{"id", "-u"}, {"pkexec", "tool", "x", "y"}, {"tool", "x", "y"}}));
}

// Without pkexec on PATH, sudo runs captured even with a display; meta[1] is sudo's record, with
// stdin /dev/null.
TEST_F(RunElevatedOnce, NoPkexecOnPathMeansSudoCaptured) {
  bin.as_root(false);
  bin.remove("pkexec");
  bin.env().set("DISPLAY", ":0");
  bin.err("tool", "it failed here\n");
  bin.code("tool", 3);
  auto r = run_elevated_once("tool", {"x"}, ctx(false));
  ASSERT_FALSE(r);
  // Captured: the program's last line reaches the message, named by the
  // program, not by sudo.
  EXPECT_EQ(r.error(), "tool exited with code 3: it failed here");
  EXPECT_EQ(bin.calls(), (std::vector<Call>{{"id", "-u"}, {"sudo", "tool", "x"}, {"tool", "x"}}));
  EXPECT_NE(bin.meta()[1].find("stdin=/dev/null"), std::string::npos);
}

// Terminal mode picks sudo even with a display and pkexec present, and runs it interactively, so
// the tool's stderr is not captured and the message stops at the code.
TEST_F(RunElevatedOnce, TerminalModeUsesSudoInteractivelyInOurGroup) {
  bin.as_root(false);
  bin.env().set("DISPLAY", ":0");
  bin.err("tool", "not captured\n");
  bin.code("tool", 1);
  auto r = run_elevated_once("tool", {}, ctx(true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tool exited with code 1");
  EXPECT_EQ(bin.calls(), (std::vector<Call>{{"id", "-u"}, {"sudo", "tool"}, {"tool"}}));
  const auto meta = bin.meta();
  ASSERT_EQ(meta.size(), 3u);
  // rfind at position 0 checks that sudo's record starts with our own process group.
  EXPECT_EQ(meta[1].rfind("sudo pgid=" + std::to_string(::getpgrp()) + " ", 0), 0u) << meta[1];
  EXPECT_NE(meta[1].find("stdin=" + own_stdin()), std::string::npos) << meta[1];
}

// From pkexec, 126 and 127 both read as a cancelled authentication; from sudo, 127 is an ordinary
// exit and keeps its code.
TEST_F(RunElevatedOnce, Pkexec127IsACancelButSudo127IsAnExit) {
  bin.as_root(false);
  bin.env().set("DISPLAY", ":0");
  for (int code : {126, 127}) {
    bin.code("pkexec", code);
    auto r = run_elevated_once("tool", {}, ctx(false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Administrator authentication was cancelled");
  }
  bin.remove("pkexec");
  bin.code("sudo", 127);
  auto r = run_elevated_once("tool", {}, ctx(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tool exited with code 127");
}

// With no id to run, the user is treated as not root; with pkexec removed and no display set, sudo
// is used.
TEST_F(RunElevatedOnce, IdThatCannotRunCountsAsNotRoot) {
  bin.remove("id");
  // With the real id gone from PATH as well, nothing answers "0".
  bin.env().set("PATH", bin.path().string());
  bin.remove("pkexec");
  auto r = run_elevated_once("tool", {"z"}, ctx(false));
  // sudo is a stand-in here; it runs the tool (a stand-in too).
  ASSERT_TRUE(r) << r.error();
  // The list has no id entry because id could not run at all.
  EXPECT_EQ(bin.calls(), (std::vector<Call>{{"sudo", "tool", "z"}, {"tool", "z"}}));
}

}  // namespace
}  // namespace veltrane::installer::install
