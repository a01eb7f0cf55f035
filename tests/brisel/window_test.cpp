// The framework in a real window: one start of the probe application, whose
// page runs every check and prints one line per check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <veltrane/common/spawn.hpp>

namespace {

struct ProbeRun {
  veltrane::process::RunOutput output;
  std::string all;  // standard output and standard error together
};

const ProbeRun& probe_run() {
  static const ProbeRun run = [] {
    veltrane::process::SpawnOptions options;
    options.argv = {WINDOW_RUN, BRISEL_WINDOW_PROBE};
    options.group = veltrane::process::Group::Own;
    auto out = veltrane::process::run(options, std::chrono::seconds(150));
    ProbeRun r;
    if (out) {
      r.output = *out;
      r.all = out->out + "\n" + out->err;
    } else {
      r.all = "could not start the probe: " + out.error();
    }
    return r;
  }();
  return run;
}

bool has_line(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

TEST(BriselWindow, PageChecksPassAndCloseEndsTheLoop) {
  const ProbeRun& run = probe_run();
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  // The page closes its window when done: the loop ends, the exit event runs,
  // and the process leaves with status 0.
  EXPECT_EQ(run.output.status.code, 0);
  EXPECT_TRUE(has_line(run.all, "PROBE done"));
  EXPECT_TRUE(has_line(run.all, "[probe] window main destroyed"));
  EXPECT_TRUE(has_line(run.all, "[probe] exit event"));

  static const char* const kChecks[] = {
      "bridge_present",        "sync_answer",          "plain_string_error",
      "unknown_command",       "throwing_body_answers", "unknown_plugin_command",
      "dropped_answer_rejects", "async_not_starved",    "async_either_order",
      "many_in_flight",        "channel_before_answer", "worker_event",
      "subframe_refused",      "other_origin_refused",  "navigation_refused",
      "asset_table",
  };
  for (const char* check : kChecks) {
    SCOPED_TRACE(check);
    EXPECT_TRUE(has_line(run.all, std::string("PROBE ") + check + " ok"));
  }
  EXPECT_FALSE(has_line(run.all, " FAIL "));
  // Refusals are logged without the refused page's path.
  EXPECT_TRUE(has_line(run.all, "[brisel] refused navigation away from the application to http://127.0.0.1:"));
  EXPECT_FALSE(has_line(run.all, "/elsewhere"));
}

}  // namespace
