/*
 * Raises the process's soft open-file limit to its hard limit, or to /proc/sys/fs/nr_open when the
 * hard limit is unlimited.
 */
#include "mobile/open_files.hpp"

#include <sys/resource.h>

#include <fstream>

namespace veltrane::runtime::mobile {

namespace {

// The most descriptors a process may have at all.
rlim_t system_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;  // the kernel's default
}

}  // namespace

std::optional<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? system_ceiling() : limit.rlim_max;
  // An unlimited soft limit, or one already at or above the target, is left as it is, and that
  // current value is returned.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace veltrane::runtime::mobile
