/*
 * Works out the MiB left for admission by subtracting, in turn, the system reserve, the resident
 * size and the emergency headroom from the total.
 */
#include "veltrane/core/admission.hpp"

#include <algorithm>

namespace veltrane::core::admission {
namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::uint64_t allocatable_mb(const AdmissionInputs& in) {
  const std::uint64_t after_reserve = saturating_sub(in.total_mb, in.system_reserve_mb);
  // Never less than kMinRssMb is held back for the resident size.
  const std::uint64_t after_rss =
      saturating_sub(after_reserve, std::max(in.measured_rss_mb, kMinRssMb));
  return saturating_sub(after_rss, in.emergency_headroom_mb);
}

}  // namespace veltrane::core::admission
