// The installer's side of the privileged helper: the task line, the line
// classifier and the client against a stand-in helper.
#include "veltrane/installer/elevated/elevated_client.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "veltrane/installer/elevated/elevated_reply.hpp"
#include "standin_bin.hpp"

namespace veltrane::installer::elevated {
namespace {

using testing::Call;
using testing::StandinBin;
using testing::StandinHelper;

// The expected text pins two orders: each op's members follow the record's fields (op first, then
// src, dest, owner, movable for a place), while the keys map comes out sorted by bytes, so "Alpha"
// precedes "beta" and "zeta" whatever order they were given in.
TEST(WriteTask, WritesMembersInTheRecordsOwnOrder) {
  Task task{{
      op::Apt{{"/c/a.deb", "/c/b.deb"}},
      op::Keys{"/etc/v", std::nullopt, {{"zeta", "z"}, {"Alpha", "A"}, {"beta", "b\"\n"}}},
      op::Place{"/s/f", "/d/f", std::string("bob:staff"), true},
      op::Place{"/s/g", "/d/g", std::nullopt, false},
      op::Run{{"systemctl", "restart", "veltraned"}},
  }};
  // An absent owner is written as null rather than left out, and the quote and line feed inside a
  // key's value are escaped as \" and \n, so the whole task stays on one line.
  EXPECT_EQ(write_task(task),
            R"({"ops":[{"op":"apt","debs":["/c/a.deb","/c/b.deb"]},)"
            R"({"op":"keys","dir":"/etc/v","owner":null,"keys":{"Alpha":"A","beta":"b\"\n","zeta":"z"}},)"
            R"({"op":"place","src":"/s/f","dest":"/d/f","owner":"bob:staff","movable":true},)"
            R"({"op":"place","src":"/s/g","dest":"/d/g","owner":null,"movable":false},)"
            R"({"op":"run","argv":["systemctl","restart","veltraned"]}]})");
  // An empty task still writes its ops array. The case after it shows that a byte that is not
  // UTF-8 (0xFF) is written as U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(write_task(Task{}), R"({"ops":[]})");
  // Never a line feed inside the line, whatever the texts hold.
  EXPECT_EQ(write_task(Task{{op::Run{{"a\nb", "\xff"}}}}),
            "{\"ops\":[{\"op\":\"run\",\"argv\":[\"a\\nb\",\"\xEF\xBF\xBD\"]}]}");
}

// Read together, the rows give the rule. A numeric "progress" makes a progress line even beside
// "ok". A null one counts as progress only where no "ok" is present. Anything else that is not a
// boolean "ok" with an optional string "error" is a failed reply with the generic text.
// Surrounding blanks are tolerated.
TEST(ClassifyLine, TellsProgressFromTheReply) {
  static const struct {
    const char* line;
    HelperLine expected;
  } cases[] = {
      {R"({"progress":42.5,"text":"Installing libfoo"})", ProgressLine{42.5}},
      {R"(  {"text":"","progress":7}  )", ProgressLine{7.0}},
      {R"({"progress":null,"text":"x"})", ProgressLine{std::nullopt}},
      {R"({"ok":true,"progress":3})", ProgressLine{3.0}},
      {R"({"ok":true})", ReplyLine{true, ""}},
      {R"({"ok":true,"progress":null})", ReplyLine{true, ""}},
      {R"({"error":"apt-get exited with 100: E: boom","ok":false})",
       ReplyLine{false, "apt-get exited with 100: E: boom"}},
      {R"({"ok":false})", ReplyLine{false, "elevated task failed"}},
      {R"({"ok":"true"})", ReplyLine{false, "elevated task failed"}},
      {R"({"ok":false,"error":5})", ReplyLine{false, "elevated task failed"}},
      {R"({"progress":"50"})", ReplyLine{false, "elevated task failed"}},
      {"Password:", ReplyLine{false, "elevated task failed"}},
      {"", ReplyLine{false, "elevated task failed"}},
      {"[1,2]", ReplyLine{false, "elevated task failed"}},
      {"\xff{\"ok\":true}", ReplyLine{false, "elevated task failed"}},
  };
  for (const auto& row : cases) {
    // The row's line labels any failure, so a broken case can be found in the table.
    SCOPED_TRACE(row.line);
    EXPECT_EQ(classify_line(row.line), row.expected);
  }
}

TEST(ClassifyLine, ADocumentNestedTooDeeplyIsAFailedReply) {
  // The document is otherwise well formed, with 200 nested arrays inside an ok:true object, so the
  // failed reply comes from the nesting depth alone.
  std::string deep = R"({"ok":true,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(classify_line(deep), (HelperLine{ReplyLine{false, "elevated task failed"}}));
}

// Only the presence of the quoted word counts; its value and the rest of the object are not read.
TEST(ReadyLine, LooksOnlyForTheQuotedWord) {
  EXPECT_TRUE(is_ready_line(R"({"ready":true})"));
  EXPECT_TRUE(is_ready_line(R"({"ready":false})"));
  EXPECT_FALSE(is_ready_line("ready"));
  EXPECT_FALSE(is_ready_line("sudo: a password is required"));
}

// Percent of total, truncated. For example, 25.5% of 1000 is 255, and 99.99% of 100 is 99.99,
// which truncates to 99. A total of 0 counts as 1, so 100% gives 1. Negative and NaN percentages
// give 0, and a product past the range saturates at the uint64 maximum.
TEST(ProgressToVerified, ScalesTruncatesAndClamps) {
  EXPECT_EQ(progress_to_verified(50, 2000), 1000u);
  EXPECT_EQ(progress_to_verified(100, 0), 1u);
  EXPECT_EQ(progress_to_verified(25.5, 1000), 255u);
  EXPECT_EQ(progress_to_verified(99.99, 100), 99u);
  EXPECT_EQ(progress_to_verified(-5, 1000), 0u);
  EXPECT_EQ(progress_to_verified(std::numeric_limits<double>::quiet_NaN(), 10), 0u);
  EXPECT_EQ(progress_to_verified(1e300, 1000), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(progress_to_verified(std::numeric_limits<double>::infinity(), 1),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(HelperProgram, IsTheAppImageElseThisExecutable) {
  testing::ScopedEnv env;
  env.set("APPIMAGE", "/opt/Veltrane.AppImage");
  EXPECT_EQ(helper_program(), "/opt/Veltrane.AppImage");
  env.set("APPIMAGE", std::nullopt);
  // Without APPIMAGE, the helper is the running executable, resolved through the /proc/self/exe
  // link.
  EXPECT_EQ(helper_program(), std::filesystem::read_symlink("/proc/self/exe").string());
}

// A stand-in helper reached through APPIMAGE, with `id`, `sudo` and
// `pkexec` stand-ins first on PATH.
class HelperClient : public ::testing::Test {
 protected:
  StandinBin bin{{"id", "sudo", "pkexec"}};
  StandinHelper helper{bin.root()};
  void SetUp() override {
    // The tests below count one start for several calls, so a started helper outlives a call; it
    // is dropped at both ends so that no test is served by another's helper.
    drop_helper();
    // With no display variables set, the route defaults to sudo unless a test sets DISPLAY.
    bin.env().set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
  }
  void TearDown() override { drop_helper(); }

  // This is the argv expected after sudo or pkexec: env sets APPIMAGE_EXTRACT_AND_RUN=1 and runs
  // the helper with --elevated-serve.
  std::vector<std::string> serve_args() const {
    return {"/usr/bin/env", "APPIMAGE_EXTRACT_AND_RUN=1", helper.program().string(),
            "--elevated-serve"};
  }
  static Task run_task(const std::string& program) { return Task{{op::Run{{program}}}}; }
};

// As root, with a display set, no launcher is used, and both tasks travel as single JSON lines to
// one helper started once.
TEST_F(HelperClient, AsRootStartsTheHelperDirectlyOnceForTwoTasks) {
  bin.as_root(true);
  bin.env().set("DISPLAY", ":0");
  ASSERT_TRUE(elevated_helper_call(run_task("a"), nullptr, false));
  ASSERT_TRUE(elevated_helper_call(run_task("b"), nullptr, false));
  EXPECT_EQ(helper.starts(), std::vector<std::string>{"--elevated-serve"});
  EXPECT_EQ(helper.tasks(), (std::vector<std::string>{R"({"ops":[{"op":"run","argv":["a"]}]})",
                                                      R"({"ops":[{"op":"run","argv":["b"]}]})"}));
  EXPECT_TRUE(bin.calls_of("sudo").empty());
  EXPECT_TRUE(bin.calls_of("pkexec").empty());
}

// pkexec is chosen only when a display is set, the caller is not a terminal, and pkexec is on
// PATH; every other row goes through sudo.
TEST_F(HelperClient, RoutesThroughPkexecOrSudo) {
  static const struct {
    const char* name;
    bool display;
    bool terminal;
    bool pkexec_on_path;
    const char* via;
  } cases[] = {
      {"window with a display", true, false, true, "pkexec"},
      {"terminal with a display", true, true, true, "sudo"},
      {"no display", false, false, true, "sudo"},
      {"no pkexec", true, false, false, "sudo"},
  };
  bin.as_root(false);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    drop_helper();
    // The logs and the helper are cleared per row, so calls and meta hold only this row's launch.
    std::filesystem::remove(bin.path() / "calls.log");
    std::filesystem::remove(bin.path() / "meta.log");
    bin.env().set("DISPLAY", row.display ? std::optional<std::string>(":0") : std::nullopt);
    if (row.pkexec_on_path) bin.add("pkexec"); else bin.remove("pkexec");
    ASSERT_TRUE(elevated_helper_call(run_task("x"), nullptr, row.terminal));
    std::vector<std::string> expected = serve_args();
    expected.insert(expected.begin(), row.via);
    // The client first runs `id -u` to learn whether it is root, then the launcher with the serve
    // arguments.
    EXPECT_EQ(bin.calls(), (std::vector<Call>{{"id", "-u"}, expected}));
    // Never a process group of its own for sudo or pkexec.
    const auto meta = bin.meta();
    ASSERT_EQ(meta.size(), 2u);
    // A prefix check: the launcher's meta line must show the test's own process group id.
    EXPECT_EQ(meta[1].rfind(std::string(row.via) + " pgid=" + std::to_string(::getpgrp()) + " ", 0),
              0u)
        << meta[1];
  }
}

TEST_F(HelperClient, CancelledAuthenticationFailsAndTheNextCallAsksAgain) {
  bin.as_root(false);
  bin.env().set("DISPLAY", ":0");
  // Exit code 126 from pkexec is reported as a cancelled authentication.
  bin.code("pkexec", 126);
  auto first = elevated_helper_call(run_task("a"), nullptr, false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Administrator authentication was cancelled");
  bin.clear_code("pkexec");
  ASSERT_TRUE(elevated_helper_call(run_task("a"), nullptr, false));
  // The failed launch leaves no helper, so the second call runs pkexec again; the helper itself
  // started only on the second.
  EXPECT_EQ(bin.calls_of("pkexec").size(), 2u);
  EXPECT_EQ(helper.starts().size(), 1u);
}

TEST_F(HelperClient, AFirstLineWithoutReadyIsACancel) {
  bin.as_root(true);
  // The helper's first line is read as the ready handshake; one without the quoted word fails the
  // call as a cancel.
  helper.first_line("sudo: 3 incorrect password attempts\n");
  auto r = elevated_helper_call(run_task("a"), nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Administrator authentication was cancelled");
  // A ready line that says false still counts: only the quoted word matters.
  helper.first_line("{\"ready\":false}\n");
  EXPECT_TRUE(elevated_helper_call(run_task("a"), nullptr, false));
}

TEST_F(HelperClient, AHelperKilledMidTaskFailsItAndTheNextCallStartsANewOne) {
  bin.as_root(true);
  helper.on_task(1, "printf '{\"progress\":10,\"text\":\"\"}\\n'; kill -9 $$\n");
  auto r = elevated_helper_call(run_task("a"), nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "administrator helper exited");
  ASSERT_TRUE(elevated_helper_call(run_task("b"), nullptr, false));
  // The dead helper is not reused, so the next call starts a second one.
  EXPECT_EQ(helper.starts().size(), 2u);
}

TEST_F(HelperClient, ProgressLinesMoveTheVerifiedCounter) {
  bin.as_root(true);
  helper.on_task(1,
                 "printf '{\"progress\":50,\"text\":\"Unpacking a:b\"}\\n'\n"
                 "while [ ! -f \"$dir/go\" ]; do sleep 0.02; done\n"
                 "printf '{\"progress\":null,\"text\":\"\"}\\n{\"ok\":true}\\n'\n");
  helper.answer(2, "{\"progress\":100.0,\"text\":\"done\"}\n{\"ok\":true}\n");
  JobProgress progress;
  // 50% of 2000 gives 1000 verified.
  progress.total.store(2000);
  std::atomic<std::uint64_t> seen{0};
  std::thread watcher([&] {
    for (int i = 0; i < 500 && progress.verified.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seen = progress.verified.load();
    testing::write_text(helper.program().parent_path() / "go", "");
  });
  ASSERT_TRUE(elevated_helper_call(Task{{op::Apt{{"/c/a.deb"}}}}, &progress, false));
  watcher.join();
  EXPECT_EQ(seen.load(), 1000u);
  // The null percentage changed nothing and was not taken for the answer.
  EXPECT_EQ(progress.verified.load(), 1000u);

  // 100% of a total of 0, counted as 1, gives 1.
  JobProgress empty;  // total 0 counts as 1
  ASSERT_TRUE(elevated_helper_call(Task{{op::Apt{{"/c/b.deb"}}}}, &empty, false));
  EXPECT_EQ(empty.verified.load(), 1u);
}

TEST_F(HelperClient, RepliesGiveTheirErrorOrTheGenericText) {
  bin.as_root(true);
  helper.answer(1, "{\"error\":\"apt-get exited with 100: E: nope\",\"ok\":false}\n");
  // Text that is not JSON on the reply line gives the generic failure, like ok:false without an
  // error.
  helper.answer(2, "this is not JSON\n");
  helper.answer(3, "{\"ok\":false}\n");
  auto a = elevated_helper_call(run_task("a"), nullptr, false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "apt-get exited with 100: E: nope");
  auto b = elevated_helper_call(run_task("b"), nullptr, false);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "elevated task failed");
  auto c = elevated_helper_call(run_task("c"), nullptr, false);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "elevated task failed");
  // A failed reply keeps the helper.
  ASSERT_TRUE(elevated_helper_call(run_task("d"), nullptr, false));
  EXPECT_EQ(helper.starts().size(), 1u);
}

TEST_F(HelperClient, AReplyCutShortByTheHelpersExitStillCounts) {
  bin.as_root(true);
  // The reply has no final line feed and the helper exits right after it; the unterminated line
  // still counts as the answer.
  helper.on_task(1, "printf '{\"ok\":true}'; exit 0\n");
  ASSERT_TRUE(elevated_helper_call(run_task("a"), nullptr, false));
  // That helper is gone: the next call finds its output ended and says so,
  // and the one after starts a new helper.
  auto r = elevated_helper_call(run_task("b"), nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "administrator helper exited");
  ASSERT_TRUE(elevated_helper_call(run_task("c"), nullptr, false));
  EXPECT_EQ(helper.starts().size(), 2u);
}

TEST_F(HelperClient, AnOverLongLineFailsTheCallAndEndsTheHelper) {
  bin.as_root(true);
  // 70,000 bytes without a line feed pass the 65,536-byte limit, which fails the call before the
  // following ok line is read.
  helper.on_task(1, "head -c 70000 /dev/zero | tr '\\0' x; printf '\\n{\"ok\":true}\\n'\n");
  auto r = elevated_helper_call(run_task("a"), nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "helper: a line longer than 65536 bytes");
  // The helper was ended by the over-long line, so this call starts a new one.
  ASSERT_TRUE(elevated_helper_call(run_task("b"), nullptr, false));
  EXPECT_EQ(helper.starts().size(), 2u);
}

TEST_F(HelperClient, AHelperThatCannotStartSaysSo) {
  // Not root, no display: the helper is started through sudo, which is
  // missing here.
  bin.as_root(false);
  bin.remove("sudo");
  // Passing true as the terminal flag forces the sudo route even apart from the missing display.
  auto r = elevated_helper_call(run_task("a"), nullptr, true);
  ASSERT_FALSE(r);
  // The launch failure carries the OS error text and number.
  EXPECT_EQ(r.error(),
            "could not start the administrator helper: No such file or directory (os error 2)");
}

// Four threads call at once; all succeed, four tasks reach one helper started once, so the calls
// take turns on it.
TEST_F(HelperClient, CallsFromSeveralThreadsQueue) {
  bin.as_root(true);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (elevated_helper_call(run_task("t" + std::to_string(i)), nullptr, false)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  EXPECT_EQ(helper.tasks().size(), 4u);
  EXPECT_EQ(helper.starts().size(), 1u);
}

}  // namespace
}  // namespace veltrane::installer::elevated
