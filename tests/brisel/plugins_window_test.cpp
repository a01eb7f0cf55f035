// The framework's command sets and extensions in a real window, under the
// access table resolved from runtime/capabilities/default.json: one start of
// the plugins probe, whose page prints one line per check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <veltrane/common/spawn.hpp>

namespace {

struct ProbeRun {
  veltrane::process::RunOutput output;
  std::string all;
};

const ProbeRun& probe_run() {
  static const ProbeRun run = [] {
    veltrane::process::SpawnOptions options;
    options.argv = {WINDOW_RUN, BRISEL_PLUGINS_PROBE, BRISEL_NOTIFY_STANDIN};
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

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(BriselPlugins, PageChecksPass) {
  const ProbeRun& run = probe_run();
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  EXPECT_EQ(run.output.status.code, 0);
  static const char* const kChecks[] = {
      "namespaces_before_first_script",
      "refused plugin:shell|execute",
      "refused plugin:shell|spawn",
      "refused plugin:window|set_title",
      "refused plugin:fs|write_text_file",
      "refused plugin:os|hostname",
      "refused plugin:nothing|here",
      "app_command_not_tested",
      "granted_without_handler",
      "app_identity",
      "app_data_dir",
      "path_join",
      "event_round_trip",
      "alert_is_message",
      "confirm_refused",
      "fs_outside_scope",
      "dialog_open",
      "fs_after_pick",
      "fs_dotdot_refused",
      "fetch_outside_scope",
      "fetch_in_scope",
      "redirect_in_scope",
      "redirect_out_of_scope",
      "untrusted_name_fails",
      "notify",
      "notification_constructor",
      "permission_granted",
      "store_get",
      "store_file",
      "store_path_refused",
      "blank_links_open",
      "shell_open_pattern",
      "done",
  };
  for (const char* check : kChecks) {
    SCOPED_TRACE(check);
    EXPECT_TRUE(has(run.all, std::string("PROBE ") + check + " ok"));
  }
  EXPECT_FALSE(has(run.all, " FAIL "));
  // The notices reached the stand-in service on the session bus.
  EXPECT_TRUE(has(run.all, "NOTIFY app=Probe summary=Probe title body=Probe body"));
  EXPECT_TRUE(has(run.all, "NOTIFY app=Probe summary=Page notice body=from the constructor"));
  // alert went through the dialog seam as a message.
  EXPECT_TRUE(has(run.all, "DIALOG message {\"message\":\"hello from alert\"}"));
}

}  // namespace
