#pragma once
// How much memory may be offered to model lanes. Pure; safe from any thread.
#include <cstdint>

namespace veltrane::core::admission {

// All figures in MiB.
struct AdmissionInputs {
  std::uint64_t total_mb = 0;               // the machine's total memory
  std::uint64_t measured_rss_mb = 0;        // resident in the daemon's own processes
  std::uint64_t system_reserve_mb = 0;      // the host's carve-out, never offered
  std::uint64_t emergency_headroom_mb = 0;  // kept free so a lane cannot push into reclaim
};

// The resident size counted at the least, even when less was measured.
inline constexpr std::uint64_t kMinRssMb = 2048;

// total − reserve − max(measured RSS, 2048) − headroom, each subtraction
// clamped at 0 (never negative, never wraps).
std::uint64_t allocatable_mb(const AdmissionInputs& in);

}  // namespace veltrane::core::admission
