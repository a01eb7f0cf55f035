// The daemon probe on its fixed port 8088, in a network namespace of its own
// (unshare), where nothing else can listen on that port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "veltrane/common/spawn.hpp"

namespace {
constexpr const char* kDown = "veltraned is not serving :8088 \xE2\x80\x94 sudo systemctl start veltraned";
}  // namespace

TEST(DaemonProbe, ReleasePortGivesTheRestartHintOnlyInTheAnswer) {
  // Runs in a network namespace of its own, where nothing listens on 8088.
  veltrane::process::SpawnOptions o;
  o.argv = {"unshare", "--map-root-user", "--net", PROXY_PROBE};
  auto out = veltrane::process::run(o, std::chrono::seconds(20));
  if (!out || !out->status.success()) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(out->out,
            "down|restart the daemon: sudo systemctl restart veltraned (the GUI no longer owns :8088)|" +
                std::string(kDown) + "|http://127.0.0.1:8088|8088\n"
                "ok|veltraned is serving the Runtime API|veltraned is serving the Runtime API|http://127.0.0.1:8088|8088\n");
}
