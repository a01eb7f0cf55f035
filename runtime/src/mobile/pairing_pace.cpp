#include "mobile/pairing_pace.hpp"

#include <utility>

namespace veltrane::runtime::mobile {

PairingPace::PairingPace(Limits limits, Clock clock)
    : limits_(limits), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void PairingPace::expire(std::deque<TimePoint>& turns, TimePoint now) const {
  while (!turns.empty() && now - turns.front() >= limits_.window) turns.pop_front();
}

bool PairingPace::take(const std::string& address) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  if (auto it = taken_.find(address); it != taken_.end()) {
    expire(it->second, now);
    if (it->second.size() >= limits_.per_address) return false;
    it->second.push_back(now);
    return true;
  }
  if (limits_.per_address == 0) return false;
  // The table is full: the address whose last turn is oldest is forgotten.
  // If any address has all its turns back, that is one of them.
  if (!taken_.empty() && taken_.size() >= limits_.addresses) {
    auto stalest = taken_.begin();
    for (auto it = taken_.begin(); it != taken_.end(); ++it) {
      if (it->second.back() < stalest->second.back()) stalest = it;
    }
    taken_.erase(stalest);
  }
  taken_[address].push_back(now);
  return true;
}

std::size_t PairingPace::addresses() const {
  std::lock_guard lock(mutex_);
  return taken_.size();
}

}  // namespace veltrane::runtime::mobile
