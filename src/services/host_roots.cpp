/*
 * Holds the kernel-file roots in one function-local static, handed out by reference and replaced
 * by move.
 */
#include "services/host_roots.hpp"

#include <utility>

namespace veltrane::runtime {

namespace {
HostRoots& roots() {
  static HostRoots r;
  return r;
}
}  // namespace

const HostRoots& host_roots() { return roots(); }
void set_host_roots(HostRoots r) { roots() = std::move(r); }

}  // namespace veltrane::runtime
