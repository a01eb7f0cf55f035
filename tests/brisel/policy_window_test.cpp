// The served policy in a real web view: one start of the policy probe, whose
// page runs every check and prints one line per check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <veltrane/common/spawn.hpp>

namespace {

std::string probe_output() {
  static const std::string all = [] {
    veltrane::process::SpawnOptions options;
    options.argv = {WINDOW_RUN, BRISEL_POLICY_PROBE};
    options.group = veltrane::process::Group::Own;
    auto out = veltrane::process::run(options, std::chrono::seconds(120));
    if (!out) return "could not start the probe: " + out.error();
    return out->out + "\n" + out->err + (out->timed_out ? "\n(timed out)" : "");
  }();
  return all;
}

TEST(BriselPolicyWindow, ThePageIsServedUnderItsPolicy) {
  const std::string all = probe_output();
  SCOPED_TRACE(all);
  EXPECT_NE(all.find("PROBE done"), std::string::npos);
  static const char* const kChecks[] = {
      "inline_hashed_runs", "inline_changed_refused", "style_nonce_applies", "mime_types",
      "fallback_chain",     "policy_per_page",        "fetch_allowed",       "fetch_forbidden",
      "websocket_allowed",  "websocket_forbidden",    "file_drop",
  };
  for (const char* check : kChecks) {
    SCOPED_TRACE(check);
    EXPECT_NE(all.find(std::string("PROBE ") + check + " ok"), std::string::npos);
  }
  EXPECT_EQ(all.find(" FAIL "), std::string::npos);
}

}  // namespace
