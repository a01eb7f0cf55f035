// A context that names a development address loads its page from that
// server and treats exactly that origin as its own; one without it never
// contacts the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <veltrane/common/spawn.hpp>

namespace {

std::string run_probe(bool dev) {
  veltrane::process::SpawnOptions options;
  options.argv = {WINDOW_RUN, BRISEL_DEV_PROBE};
  options.group = veltrane::process::Group::Own;
  if (dev) options.env_set = {{"PROBE_DEV", "1"}};
  auto out = veltrane::process::run(options, std::chrono::seconds(90));
  if (!out) return "could not start the probe: " + out.error();
  return out->out + "\n" + out->err + "\nstatus " + std::to_string(out->status.code);
}

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(BriselDevWindow, PageComesFromTheDevelopmentServerAndOnlyItsOriginIsOurs) {
  const std::string all = run_probe(true);
  SCOPED_TRACE(all);
  EXPECT_TRUE(has(all, "[dev] GET /app/index.html "));
  for (const char* check : {"dev_bridge_present", "dev_command_answers", "dev_other_frame_refused",
                            "dev_navigation_refused", "dev_navigation_sent_nothing", "dev_scheme_navigation_refused"}) {
    EXPECT_TRUE(has(all, std::string("PROBE ") + check + " ok")) << check;
  }
  EXPECT_FALSE(has(all, " FAIL "));
  EXPECT_FALSE(has(all, "[other] GET /top/"));
  EXPECT_FALSE(has(all, "PROBE embedded_page"));
  EXPECT_TRUE(has(all, "[brisel] refused navigation away from the application to http://127.0.0.1:"));
  EXPECT_TRUE(has(all, "status 0"));
}

TEST(BriselDevWindow, WithoutTheAddressTheServerIsNeverContacted) {
  const std::string all = run_probe(false);
  SCOPED_TRACE(all);
  EXPECT_TRUE(has(all, "PROBE embedded_page ok"));
  EXPECT_FALSE(has(all, "[dev] "));
  EXPECT_FALSE(has(all, "[other] "));
  EXPECT_TRUE(has(all, "status 0"));
}

}  // namespace
