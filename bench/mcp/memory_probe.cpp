// One tools/call whose reply is large, in a fresh process, and the peak
// memory it cost: prints "size_bytes peak_bytes" on one line.
//
//   mcp_memory_probe stdio <server.py> <bytes>
//   mcp_memory_probe http <url> <bytes>
//
// The peak is the process's highest resident size during the call (the
// kernel's high-water mark, reset just before the call) less its resident
// size before it; the call's result is still held when it is read, as a
// caller holds it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/mcp/client.hpp"

namespace {

long long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s stdio <server.py>|http <url> <bytes>\n", argv[0]);
    return 2;
  }
  const std::string transport = argv[1];
  const long long bytes = std::atoll(argv[3]);
  veltrane::mcp::ConnectRequest request;
  request.server_id = "big";
  request.transport = transport;
  request.client_version = "1.5.1";
  if (transport == "stdio") {
    request.command = "python3";
    request.args = std::vector<std::string>{argv[2], "stdio"};
  } else {
    request.url = argv[2];
  }
  if (auto tools = veltrane::mcp::mcp_connect(request); !tools) {
    std::fprintf(stderr, "connect: %s\n", tools.error().c_str());
    return 1;
  }
  // A small call first, so that what the first call of any size allocates
  // once is not counted.
  (void)veltrane::mcp::mcp_call_tool("big", "big", veltrane::json{{"bytes", 16}});

  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the high-water mark
  const long long before_kb = status_kb("VmRSS");
  auto result = veltrane::mcp::mcp_call_tool("big", "big", veltrane::json{{"bytes", bytes}});
  const long long peak_kb = status_kb("VmHWM");
  if (!result) {
    std::fprintf(stderr, "call: %s\n", result.error().c_str());
    return 1;
  }
  const auto& text = (*result)["content"][0]["text"].get_ref<const std::string&>();
  if (static_cast<long long>(text.size()) != bytes) {
    std::fprintf(stderr, "call: %zu bytes of text, expected %lld\n", text.size(), bytes);
    return 1;
  }
  std::printf("%lld %lld\n", bytes, (peak_kb - before_kb) * 1024);
  veltrane::mcp::mcp_disconnect("big");
  return 0;
}
