// The installer's window as the program builds it, under a private X server
// (tests/support/window-run), with a probe page: one run, one line per
// check. And the window's start-up failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <veltrane/common/spawn.hpp>

namespace {

// One probe run. Status stays -1 when the probe could not be started, and then `all` holds the
// reason.
struct ProbeRun {
  std::string all;
  int status = -1;
};

// Runs argv in a process group of its own, with a 150-second limit.
ProbeRun run_probe(std::vector<std::string> argv) {
  veltrane::process::SpawnOptions options;
  options.argv = std::move(argv);
  options.group = veltrane::process::Group::Own;
  auto out = veltrane::process::run(options, std::chrono::seconds(150));
  ProbeRun run;
  if (!out) {
    run.all = "could not start the probe: " + out.error();
    return run;
  }
  // Stdout and stderr are joined into one text, plus a marker when the limit ran out, so the
  // traced output shows why a check is missing.
  run.all = out->out + "\n" + out->err + (out->timed_out ? "\n(timed out)" : "");
  run.status = out->status.code;
  return run;
}

TEST(InstallerWindow, OpensMovesShrinksAndClosesUnderXvfb) {
  const ProbeRun run = run_probe({WINDOW_RUN, INSTALLER_WINDOW_PROBE});
  SCOPED_TRACE(run.all);
  // Each check must print "PROBE <check> ok".
  for (const char* check : {"title", "tick", "listening", "mini_on_answer", "mini_on", "mini_off_answer", "mini_off",
                            "min_size", "drag", "libcurl_unmapped"}) {
    SCOPED_TRACE(check);
    EXPECT_NE(run.all.find(std::string("PROBE ") + check + " ok"), std::string::npos);
  }
  // Any FAIL line fails the test, including ones not in the list, such as the close.
  EXPECT_EQ(run.all.find(" FAIL"), std::string::npos);
  EXPECT_NE(run.all.find("PROBE exit 0"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST(InstallerWindow, AContextThatCannotBeBuiltEndsWith101) {
  // Runs without the X wrapper: the throwing context factory must end the process with 101 and the
  // creation message.
  const ProbeRun run = run_probe({INSTALLER_WINDOW_PROBE, "throw"});
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.all.find("the generated Brisel `Context` panicked during creation\n"), std::string::npos) << run.all;
}

}  // namespace
