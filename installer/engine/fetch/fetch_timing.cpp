/*
 * Keeps one process-wide Timing behind a mutex: timing() returns a copy and set_timing replaces
 * it, so no reader sees a half-written value.
 */
#include "veltrane/installer/fetch/fetch_timing.hpp"

#include <mutex>

namespace veltrane::installer::fetch {

namespace {

std::mutex& timing_mutex() {
  static std::mutex m;
  return m;
}

Timing& current() {
  static Timing t;
  return t;
}

}  // namespace

Timing timing() {
  std::lock_guard lock(timing_mutex());
  return current();
}

void set_timing(const Timing& timing) {
  std::lock_guard lock(timing_mutex());
  current() = timing;
}

}  // namespace veltrane::installer::fetch
