#pragma once
// A per-thread record of the two locks of the phone bridge that must never be
// held together: the pairing lock (the `pairing` member of RuntimeState) and
// the device-sender registry's lock. Every path takes one, releases it, and
// only then takes the other.
//
// Each holder marks its lock as held for as long as it holds it
// (`LockHeld`); marking one while this thread holds the other is a lock-order
// fault: it is counted, logged once per fault, and aborts a build without
// NDEBUG. The record costs two thread-local flags, so it stays on in every
// build and the stress tests read the count.
#include <cstdint>

namespace veltrane::runtime::mobile {

enum class LockId { Pairing, Registry };

class LockHeld {
 public:
  explicit LockHeld(LockId id);
  ~LockHeld();
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  LockId id_;
  bool was_held_;
};

// Faults seen by this process so far.
std::uint64_t lock_order_faults();

}  // namespace veltrane::runtime::mobile
