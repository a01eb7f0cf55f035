// Prints the hardware profile and one GPU statistics query of a process
// whose kernel files, "/usr/bin" and time-out are the ones the test chose:
//   HW_SYS_ROOT, HW_PROC_ROOT  fixture trees (default the real ones)
//   HW_BIN_DIR                 the directory that stands for /usr/bin
//   HW_STATS_TIMEOUT_MS        the statistics query's time-out
// Output: the profile's JSON on one line, then "stats U T" or "stats none".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/hardware.hpp"
#include "services/host_roots.hpp"

int main() {
  using namespace veltrane::runtime;
  HostRoots roots;
  if (const char* s = std::getenv("HW_SYS_ROOT")) roots.sys = s;
  if (const char* p = std::getenv("HW_PROC_ROOT")) roots.proc = p;
  set_host_roots(roots);
  if (const char* b = std::getenv("HW_BIN_DIR")) hardware::set_system_bin_dir(b);
  if (const char* t = std::getenv("HW_STATS_TIMEOUT_MS")) {
    hardware::set_gpu_stats_timeout(std::chrono::milliseconds(std::atoi(t)));
  }
  std::printf("%s\n", hardware::to_json(hardware::rt_hardware_profile()).dump().c_str());
  if (auto s = hardware::gpu_stats()) {
    std::printf("stats %g %g\n", static_cast<double>(s->utilization), static_cast<double>(s->temperature));
  } else {
    std::printf("stats none\n");
  }
  return 0;
}
