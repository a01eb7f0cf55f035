// The helper's task reader, apt-get's status lines and the executor's
// operations run in this process (the real helper, the installer started
// as root, is tested in helper_integration.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_env.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"

namespace elevated = veltrane::installer::elevated;
namespace op = veltrane::installer::elevated::op;
using veltrane::json;
using veltrane::installer::testing::read_text;
using veltrane::installer::testing::ScopedEnv;
using veltrane::installer::testing::TempDir;
using veltrane::installer::testing::write_text;
namespace fs = std::filesystem;

// One task holds all four kinds of operation. "op" appears first, last or in between; the
// top-level "x" and the place operation's "extra" are unknown members and are dropped without an
// error.
TEST(ReadTask, ReadsEveryOperationWithOpAnywhereAndUnknownMembersIgnored) {
  // read_task returns the parsed Task or an error string. Each std::get below also checks the
  // operation's kind, because std::get throws std::bad_variant_access when the variant holds
  // another alternative.
  auto task = elevated::read_task(
      R"({"x":1,"ops":[{"debs":["/a.deb"],"op":"apt"},)"
      R"({"dir":"/d","keys":{"openai":"k1","anthropic":"k2"},"op":"keys"},)"
      R"({"op":"place","src":"/s","dest":"/t","owner":null,"movable":true,"extra":[1]},)"
      R"({"op":"place","src":"/s","dest":"/t","owner":"u:g","movable":false},)"
      R"({"op":"run","argv":["systemctl","restart","veltraned"]}]})");
  ASSERT_TRUE(task) << task.error();
  ASSERT_EQ(task->ops.size(), 5u);
  EXPECT_EQ(std::get<op::Apt>(task->ops[0]).debs, std::vector<std::string>{"/a.deb"});
  const auto& keys = std::get<op::Keys>(task->ops[1]);
  EXPECT_EQ(keys.dir, "/d");
  // The keys operation gives no "owner", and that reads as an empty optional, just like an
  // explicit null.
  EXPECT_FALSE(keys.owner);
  EXPECT_EQ(keys.keys.at("anthropic"), "k2");
  // Place compares as a whole in the order src, dest, owner, movable; the JSON null for "owner"
  // becomes std::nullopt.
  EXPECT_EQ(std::get<op::Place>(task->ops[2]), (op::Place{"/s", "/t", std::nullopt, true}));
  EXPECT_EQ(std::get<op::Place>(task->ops[3]).owner, "u:g");
  EXPECT_EQ(std::get<op::Run>(task->ops[4]).argv.size(), 3u);
  // An empty "ops" array is a valid task with zero operations, not an error.
  auto empty = elevated::read_task(R"({"ops":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ops.empty());
}

// Each message names the member, the operation kind and the operation's index, but never a value
// taken from the input. A malformed key or an unknown op name therefore cannot leak into logs
// through an error.
TEST(ReadTask, BadTasksAreDescribedWithoutRepeatingTheInput) {
  const std::string secret = "sk-live-0123456789";
  // Each pair is the input text and the exact error expected; messages are compared whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "a task without member 'ops'"},
      {"[]", "a task must be a JSON object"},
      {R"({"ops":{}})", "member 'ops' of a task must be an array"},
      {R"({"ops":[1]})", "operation 0 is not an object"},
      {R"({"ops":[{"debs":[]}]})", "operation 0 has no member 'op'"},
      {R"({"ops":[{"op":")" + secret + R"("}]})", "operation 0 has an unknown 'op'"},
      {R"({"ops":[{"op":"apt","debs":"/a.deb"}]})",
       "member 'debs' of an apt operation must be an array of strings"},
      {R"({"ops":[{"op":"keys","dir":"/d","keys":{"openai":1}}]})",
       "member 'keys' of a keys operation must be an object of strings"},
      {R"({"ops":[{"op":"keys","dir":"/d","owner":5,"keys":{}}]})",
       "member 'owner' of a keys operation must be a string or null"},
      {R"({"ops":[{"op":"place","src":"/s","dest":"/t"}]})",
       "a place operation without member 'movable'"},
      {R"({"ops":[{"op":"place","src":"/s","dest":"/t","movable":"yes"}]})",
       "member 'movable' of a place operation must be a boolean"},
      {R"({"ops":[{"op":"run"}]})", "a run operation without member 'argv'"},
      {"not json " + secret, "not JSON (line 1, column 2)"},
      {R"({"ops":[{"op":"keys","dir":"/d","keys":{"openai":")" + secret, "not JSON (line 1, column 69)"},
  };
  // Besides the exact message, every error is checked for the text held in secret, including the
  // parse errors. Those report only a line and column, e.g. column 69 for the string cut off after
  // "openai":".
  for (const auto& [text, want] : cases) {
    auto task = elevated::read_task(text);
    ASSERT_FALSE(task) << text;
    EXPECT_EQ(task.error(), want) << text;
    EXPECT_EQ(task.error().find(secret), std::string::npos);
  }
  // The 200 opening and 200 closing brackets form well-formed JSON, yet the input is refused for
  // its nesting depth alone.
  auto deep = elevated::read_task(std::string(200, '[') + std::string(200, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
}

// A status line has the form pmstatus:package:percent:text. The text keeps any further colons
// ("Unpacking a:b") and is "" when absent. A leading '+' is accepted. Values that are not finite
// numbers (inf, NaN, 1e999 overflowing a double) still yield a report, with progress null.
// Anything else is ignored: a non-number, a leading space, an empty field, fewer than three
// fields, or another prefix such as dlstatus.
TEST(StatusLine, ReadsPackagePercentageAndText) {
  struct Case {
    std::string line;
    // An empty want means the line must be ignored rather than reported.
    std::optional<json> want;
  };
  const std::vector<Case> cases = {
      {"pmstatus:libfoo:42.5:Installing libfoo",
       json{{"progress", 42.5}, {"text", "Installing libfoo"}}},
      {"pmstatus:a:10:Unpacking a:b", json{{"progress", 10.0}, {"text", "Unpacking a:b"}}},
      {"pmstatus:a:7", json{{"progress", 7.0}, {"text", ""}}},
      {"pmstatus:a:+3.5:x", json{{"progress", 3.5}, {"text", "x"}}},
      {"pmstatus:a:inf:x", json{{"progress", nullptr}, {"text", "x"}}},
      {"pmstatus:a:NaN:x", json{{"progress", nullptr}, {"text", "x"}}},
      {"pmstatus:a:1e999:x", json{{"progress", nullptr}, {"text", "x"}}},
      {"pmstatus:a:abc:x", std::nullopt},
      {"pmstatus:a: 5:x", std::nullopt},
      {"pmstatus:a::x", std::nullopt},
      {"pmstatus:", std::nullopt},
      {"pmstatus:a", std::nullopt},
      {"dlstatus:a:5:x", std::nullopt},
      {"Setting up a (1.0) ...", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = elevated::parse_status_line(c.line);
    // Presence is compared first, so *c.want is dereferenced only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.line;
    }
  }
}

namespace {

// A folder of stand-in programs put first on PATH.
struct StandIns {
  // Scripts written into dir are found before system programs, because the constructor puts dir
  // first on PATH through env.
  TempDir dir;
  ScopedEnv env;
  StandIns() {
    const char* path = std::getenv("PATH");
    // With no PATH set, /usr/bin:/bin is appended so that the scripts' own commands (printf,
    // touch) still resolve.
    env.set("PATH", dir.str() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  void add(const std::string& name, const std::string& script) {
    // The shebang makes each body run under /bin/sh. The mode set next is 0755, since without the
    // execute bits the program could not be started from PATH.
    write_text(dir / name, "#!/bin/sh\n" + script);
    fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
};

elevated::Task apt_task(std::vector<std::string> debs) {
  // Wraps the package list into a task with a single apt operation.
  return elevated::Task{{elevated::Op{op::Apt{std::move(debs)}}}};
}

}  // namespace

// The fake apt-get records its arguments one per line, plus DEBIAN_FRONTEND, then prints two valid
// status lines, one unparsable one and one plain line.
TEST(ExecApt, PassesTheArgumentsAndReportsProgressFromStatusLines) {
  StandIns bin;
  TempDir work;
  bin.add("apt-get",
          "printf '%s\\n' \"$@\" > \"" + (work / "args").string() + "\"\n"
          "echo \"$DEBIAN_FRONTEND\" > \"" + (work / "frontend").string() + "\"\n"
          "echo 'pmstatus:a:12.5:Preparing a'\n"
          "echo 'pmstatus:a:abc:dropped'\n"
          "echo 'Reading package lists...'\n"
          "echo 'pmstatus:b:100:Installed b:1.0'\n");
  // The packages must exist as regular .deb files, because the executor checks each entry before
  // starting apt-get.
  write_text(work / "a.deb", "x");
  write_text(work / "b.deb", "y");
  // Every report passed to the callback lands here. Only the two well-formed pmstatus lines
  // produce one: the "abc" line and "Reading package lists..." are dropped.
  std::vector<json> seen;
  auto done = elevated::run_elevated_task(
      apt_task({(work / "a.deb").string(), (work / "b.deb").string()}),
      [&](const json& r) { seen.push_back(r); });
  ASSERT_TRUE(done) << done.error();
  // APT::Status-Fd=1 sends the pmstatus lines to standard output, where the executor reads them.
  // The package paths come last, in the order given.
  EXPECT_EQ(read_text(work / "args"),
            "install\n-y\n--allow-downgrades\n-o\nAPT::Status-Fd=1\n-o\nDpkg::Use-Pty=0\n" +
                (work / "a.deb").string() + "\n" + (work / "b.deb").string() + "\n");
  EXPECT_EQ(read_text(work / "frontend"), "noninteractive\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (json{{"progress", 12.5}, {"text", "Preparing a"}}));
  EXPECT_EQ(seen[1], (json{{"progress", 100.0}, {"text", "Installed b:1.0"}}));
}

// A failure reads "apt-get exited with N", followed by ": " and a detail line when one is found.
// Blank and whitespace-only lines are skipped. In the case with bad bytes, the stderr line holding
// byte \377 is passed over and "out" from standard output is used instead. A process killed by a
// signal reports -1.
TEST(ExecApt, FailureCarriesTheDetailLine) {
  TempDir work;
  write_text(work / "a.deb", "x");
  const std::string deb = (work / "a.deb").string();
  struct Case {
    std::string script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"echo 'E: Unable to locate a' >&2; echo '' >&2; echo '  ' >&2; exit 100",
       "apt-get exited with 100: E: Unable to locate a"},
      {"echo a; echo; echo b; exit 1", "apt-get exited with 1: b"},
      // Nothing to add: the reason ends with the status, never with a colon.
      {"exit 2", "apt-get exited with 2"},
      {"echo ' ' >&2; echo '\t' >&2; exit 100", "apt-get exited with 100"},
      {"printf 'bad \\377\\n' >&2; echo out; exit 3", "apt-get exited with 3: out"},
      {"kill -9 $$", "apt-get exited with -1"},
      // Both pipes full at once: neither may stall the other.
      {"i=0; while [ $i -lt 3000 ]; do echo 'line of standard output padding padding'; "
       "echo 'line of standard error padding padding' >&2; i=$((i+1)); done; "
       "echo 'E: last' >&2; exit 100",
       "apt-get exited with 100: E: last"},
  };
  for (const auto& c : cases) {
    // A new StandIns for each case gives every script its own apt-get on PATH. The empty callback
    // {} means progress goes nowhere.
    StandIns bin;
    bin.add("apt-get", c.script + "\n");
    auto done = elevated::run_elevated_task(apt_task({deb}), {});
    ASSERT_FALSE(done) << c.script;
    EXPECT_EQ(done.error(), c.want) << c.script;
  }
}

// Each task lists a valid package first and a bad one second. The whole list is checked before
// apt-get runs, so the "ran" marker must never appear.
TEST(ExecApt, RefusesEntriesThatAreNotAbsoluteDebFilesBeforeAptGetStarts) {
  StandIns bin;
  TempDir work;
  bin.add("apt-get", "touch \"" + (work / "ran").string() + "\"\n");
  write_text(work / "ok.deb", "x");
  write_text(work / "notes.txt", "x");
  fs::create_directories(work / "folder.deb");
  const std::string good = (work / "ok.deb").string();
  // The leading-dash check comes first, so "-oAPT::Foo=1.deb" is refused even though it ends in
  // .deb. This keeps apt-get from reading any entry as an option. A missing file carries the
  // system message and errno, as in "(os error 2)".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--allow-unauthenticated", "apt: a package path may not start with '-'"},
      {"-oAPT::Foo=1.deb", "apt: a package path may not start with '-'"},
      {"ok.deb", "apt: ok.deb is not an absolute path"},
      {"./ok.deb", "apt: ./ok.deb is not an absolute path"},
      {(work / "missing.deb").string(),
       "apt: " + (work / "missing.deb").string() + ": No such file or directory (os error 2)"},
      {(work / "folder.deb").string(), "apt: " + (work / "folder.deb").string() +
                                           " is not a regular file"},
      {(work / "notes.txt").string(), "apt: " + (work / "notes.txt").string() +
                                          " is not a .deb file"},
      {"", "apt: an empty package path"},
  };
  for (const auto& [entry, want] : cases) {
    auto done = elevated::run_elevated_task(apt_task({good, entry}), {});
    ASSERT_FALSE(done) << entry;
    EXPECT_EQ(done.error(), want);
  }
  EXPECT_FALSE(fs::exists(work / "ran"));
}

// A command that cannot be started reports its first argument, the system message and the errno. A
// signal death is reported as -1, as with apt-get.
TEST(ExecRun, ExitCodesAndStartFailures) {
  auto run = [](std::vector<std::string> argv) {
    return elevated::run_elevated_task(elevated::Task{{elevated::Op{op::Run{std::move(argv)}}}},
                                       {});
  };
  EXPECT_TRUE(run({"true"}));
  EXPECT_EQ(run({}).error(), "empty command");
  EXPECT_EQ(run({"false"}).error(), "false exited with 1");
  EXPECT_EQ(run({"sh", "-c", "kill -9 $$"}).error(), "sh exited with -1");
  EXPECT_EQ(run({"/nonexistent/prog"}).error(),
            "/nonexistent/prog: No such file or directory (os error 2)");
  // Standard input is /dev/null: a child that reads it ends at once.
  EXPECT_TRUE(run({"sh", "-c", "read x; [ -z \"$x\" ]"}));
}

// The second operation would create "later". Its absence shows that execution stops after the
// first failure, and that failure's message is returned unchanged.
TEST(ExecTask, StopsAtTheFirstFailure) {
  TempDir work;
  elevated::Task task{{elevated::Op{op::Run{{"false"}}},
                       elevated::Op{op::Run{{"touch", (work / "later").string()}}}}};
  auto done = elevated::run_elevated_task(task, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "false exited with 1");
  EXPECT_FALSE(fs::exists(work / "later"));
}

namespace {

elevated::Task place_task(const fs::path& src, const fs::path& dest, bool movable) {
  return elevated::Task{
      {elevated::Op{op::Place{src.string(), dest.string(), std::nullopt, movable}}}};
}

// lstat reports a symlink's own mode rather than its target's. The mask keeps the permission bits
// along with setuid, setgid and sticky. If lstat fails, the zero-initialised stat makes this
// return 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// The source is 0600, yet the placed copy is 0644, so the mode is set rather than copied. Missing
// folders x/y are created. No .part file is left next to the result.
TEST(ExecPlace, CopiesOrMovesIntoNewFoldersWithMode0644) {
  TempDir work;
  ScopedEnv env;
  // PKEXEC_UID and SUDO_USER are both unset for the placements below.
  env.set("PKEXEC_UID", std::nullopt).set("SUDO_USER", std::nullopt);
  write_text(work / "a.bin", "payload");
  fs::permissions(work / "a.bin", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(elevated::run_elevated_task(place_task(work / "a.bin", work / "x/y/a.bin", false), {}));
  EXPECT_EQ(read_text(work / "x/y/a.bin"), "payload");
  EXPECT_EQ(mode_of(work / "x/y/a.bin"), 0644u);
  EXPECT_TRUE(fs::exists(work / "a.bin"));
  EXPECT_FALSE(fs::exists(work / "x/y/a.bin.part"));

  // With movable true, the same placement removes the source afterwards.
  ASSERT_TRUE(elevated::run_elevated_task(place_task(work / "a.bin", work / "moved.bin", true), {}));
  EXPECT_EQ(read_text(work / "moved.bin"), "payload");
  EXPECT_EQ(mode_of(work / "moved.bin"), 0644u);
  EXPECT_FALSE(fs::exists(work / "a.bin"));
}

// Both the destination and its .part name are symlinks to victim. After each run, victim must keep
// its content and a mode equal to new.bin, which was written the same way, showing that no write
// or chmod went through either link. The destination must end up a regular file.
TEST(ExecPlace, NeverFollowsALinkPlantedAtTheDestination) {
  TempDir work;
  write_text(work / "victim", "precious");
  write_text(work / "new.bin", "new");
  for (bool movable : {false, true}) {
    write_text(work / "src.bin", "new");
    fs::remove(work / "dest.bin");
    fs::remove(work / "dest.bin.part");
    fs::create_symlink(work / "victim", work / "dest.bin");
    fs::create_symlink(work / "victim", work / "dest.bin.part");
    auto done = elevated::run_elevated_task(place_task(work / "src.bin", work / "dest.bin", movable), {});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_text(work / "victim"), "precious");
    EXPECT_EQ(mode_of(work / "victim"), mode_of(work / "new.bin"));
    EXPECT_FALSE(fs::is_symlink(work / "dest.bin"));
    EXPECT_EQ(read_text(work / "dest.bin"), "new");
  }
}

// Errors name the step and the path: "copy to DEST" for the copy, and "mkdir" with the folder that
// failed. Creating a folder under a regular file gives ENOTDIR (20).
TEST(ExecPlace, Failures) {
  TempDir work;
  write_text(work / "file", "x");
  write_text(work / "a.bin", "x");
  auto run = [](const elevated::Task& t) { return elevated::run_elevated_task(t, {}); };
  EXPECT_EQ(run(place_task(work / "missing", work / "d.bin", false)).error(),
            "copy to " + (work / "d.bin").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(run(place_task(work / "a.bin", work / "file/sub/d.bin", false)).error(),
            "mkdir " + (work / "file/sub").string() + ": Not a directory (os error 20)");
  // A source that is no regular file (a device, a pipe) is not copied.
  EXPECT_EQ(run(place_task("/dev/zero", work / "z.bin", false)).error(),
            "copy to " + (work / "z.bin").string() + ": /dev/zero is not a regular file");
  EXPECT_FALSE(fs::exists(work / "z.bin.part"));
}

// chown's result is not checked; the test only requires that no exception escapes. The cases are
// an empty owner, an unknown user, a symlink and a missing path.
TEST(Chown, LeavesLinksAndMissingOwnersAlone) {
  TempDir work;
  write_text(work / "f", "x");
  fs::create_symlink(work / "f", work / "link");
  // Nothing to do and nothing thrown for these.
  elevated::chown((work / "f").string(), std::nullopt);
  elevated::chown((work / "f").string(), "no-such-user-here");
  elevated::chown((work / "link").string(), "0:0");
  elevated::chown((work / "missing").string(), "0:0");
  SUCCEED();
}
