/*
 * Keeps a per-thread note of which of the two bridge locks is held, through LockHeld objects;
 * taking one while the other is noted adds to a process-wide fault count and logs which order was
 * broken.
 */
#include "mobile/lock_order.hpp"

#include <atomic>

#include <veltrane/common/log.hpp>

namespace veltrane::runtime::mobile {

namespace {

thread_local bool held_pairing = false;
thread_local bool held_registry = false;
std::atomic<std::uint64_t> faults{0};

bool& flag(LockId id) { return id == LockId::Pairing ? held_pairing : held_registry; }
bool& other(LockId id) { return id == LockId::Pairing ? held_registry : held_pairing; }

}  // namespace

// was_held_ keeps the earlier flag, so a nested hold of the same lock restores it on destruction
// instead of clearing it under an outer holder.
LockHeld::LockHeld(LockId id) : id_(id), was_held_(flag(id)) {
  if (other(id)) {
    faults.fetch_add(1, std::memory_order_relaxed);
    log_error("mobile-ws", id == LockId::Pairing ? "lock order: pairing lock taken while holding the registry lock"
                                                 : "lock order: registry lock taken while holding the pairing lock");
  }
  flag(id) = true;
}

LockHeld::~LockHeld() { flag(id_) = was_held_; }

std::uint64_t lock_order_faults() { return faults.load(std::memory_order_relaxed); }

}  // namespace veltrane::runtime::mobile
