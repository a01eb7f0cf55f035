#pragma once
// Where the host's kernel files are read from: "/proc" and "/sys", or a
// fixture tree that a test points them at before any reader runs.
#include <filesystem>

namespace veltrane::runtime {

struct HostRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// The process-wide roots. Read by the sensor loop and the hardware profile.
const HostRoots& host_roots();

// Replaces the roots. Only before any other thread reads them (tests and
// their probe programs, at the start of main).
void set_host_roots(HostRoots roots);

}  // namespace veltrane::runtime
