// Every test runs with private directories and loopback-only settings; this
// guards the wrapper that provides them, since a test that silently used the
// real HOME or state directory could damage the machine it runs on.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TestIsolation, DirectoriesAndTargetsArePrivate) {
  const char* tmp = std::getenv("VELTRANE_TEST_TMP");
  ASSERT_NE(tmp, nullptr) << "test not started through tests/support/isolated-env";
  const std::string root = tmp;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "VELTRANE_STATE_DIR", "VELTRANE_CONTROL_SOCKET"}) {
    SCOPED_TRACE(name);
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value).rfind(root + "/", 0), 0u) << value;
  }
  const char* rtt = std::getenv("VELTRANE_RTT_TARGET");
  ASSERT_NE(rtt, nullptr);
  EXPECT_EQ(std::string(rtt).rfind("127.0.0.1:", 0), 0u) << rtt;
}

}  // namespace
