#pragma once
// The shared counters of one download job (or of a combined package
// transaction): bytes transferred, bytes expected, bytes hashed, and the
// cooperative cancel flag. Atomics only; shared by reference counting between
// the job, its transfer tasks, the worker and the progress snapshot.
#include <atomic>
#include <cstdint>

#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer {

struct JobProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> verified{0};
  std::atomic<bool> cancel{false};

  bool cancelled() const { return cancel.load(std::memory_order_acquire); }
  // The view a payload copy reports to.
  CopyProgress copy_progress() { return CopyProgress{done, total, cancel}; }
};

}  // namespace veltrane::installer
