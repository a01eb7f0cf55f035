#pragma once
// Helpers for the tests that start the scripted fake tool server
// (fixtures/fake_server.py) and watch its process group.
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_groups.hpp"

namespace veltrane::mcp::testing {

// The system's interpreter: the test environment changes HOME, which
// per-user interpreter shims depend on.
inline std::string python() { return "/usr/bin/python3"; }

inline std::vector<std::string> fake_args(std::vector<std::string> extra = {}) {
  std::vector<std::string> out{std::string(MCP_FIXTURES_DIR) + "/fake_server.py"};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A fresh file path in the test's private directory.
inline std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("VELTRANE_TEST_TMP");
  return std::string(dir ? dir : "/tmp") + "/" + name;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (up to `limit`) until `done()` holds; answers whether it did.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

using veltrane::testing::live_members_of_group;

}  // namespace veltrane::mcp::testing
