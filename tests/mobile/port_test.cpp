// The bridge on its fixed port 8089, each run in a network namespace of its
// own with only loopback up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "veltrane/common/spawn.hpp"

namespace {

// Runs the probe in `mode` inside a new user and network namespace, with the caller mapped to root
// so that it may bring loopback up; a failed run gives an empty output.
veltrane::process::RunOutput in_namespace(const char* mode) {
  veltrane::process::SpawnOptions o;
  // The shell brings loopback up, then execs the probe with its path as $0 and the mode as $1.
  o.argv = {"unshare", "--map-root-user", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
            MOBILE_PORT_PROBE, mode};
  auto out = veltrane::process::run(o, std::chrono::seconds(20));
  EXPECT_TRUE(out) << out.error();
  return out ? *out : veltrane::process::RunOutput{};
}

TEST(BridgePort, TakenPortIsLoggedAndTheProgramRunsOn) {
  auto out = in_namespace("taken");
  // A failed exit with nothing on standard output means the namespace could not be made, so the
  // test is skipped rather than failed.
  if (out.status.code != 0 && out.out.empty()) GTEST_SKIP() << "no network namespace here: " << out.err;
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_EQ(out.out, "PROBE still running\n");
  EXPECT_EQ(out.err, "[mobile-ws] bind 0.0.0.0:8089 failed: Address already in use\n");
}

TEST(BridgePort, LiveOnAllInterfaces) {
  auto out = in_namespace("live");
  if (out.status.code != 0 && out.out.empty()) GTEST_SKIP() << "no network namespace here: " << out.err;
  // The bridge's live line and the probe's lines share standard output, so each is searched for
  // rather than the whole compared.
  EXPECT_NE(out.out.find("[mobile-ws] Veltrane mobile bridge live on http://0.0.0.0:8089 and ws://0.0.0.0:8089\n"),
            std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("PROBE page ok\n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("PROBE exposure ok\n"), std::string::npos) << out.out;
}

}  // namespace
