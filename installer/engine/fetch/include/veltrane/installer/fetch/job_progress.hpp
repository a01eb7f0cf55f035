#pragma once
// The shared counters of one download job (or of a combined package
// transaction): bytes transferred, bytes expected, bytes hashed, the
// cooperative cancel flag, and whether a failed request is being tried
// again. Atomics only; shared by reference counting between the job, its
// transfer tasks, the worker and the progress snapshot.
#include <atomic>
#include <cstdint>

#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer {

struct JobProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> verified{0};
  std::atomic<bool> cancel{false};
  // A failed request is being tried again: set until the retry has brought
  // more than a sliver of bytes, or the download ends.
  std::atomic<bool> retrying{false};
  // That retry's place among the five a download has (1 to 5); 0 when it
  // follows a request that brought more than a sliver, which takes none.
  std::atomic<std::uint32_t> retry_counted{0};

  bool cancelled() const { return cancel.load(std::memory_order_acquire); }
  // The view a payload copy reports to.
  CopyProgress copy_progress() { return CopyProgress{done, total, cancel}; }
};

}  // namespace veltrane::installer
