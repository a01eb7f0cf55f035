#pragma once
// How many phones one network address may add to the desk's paired phones.
//
// Anyone who sees the pairing code can pair, and a device id is the phone's
// own text: it costs nothing to make up another. A pairing of an id that the
// pairing record does not list (a new phone, or an id made up to crowd the
// list) takes one of its address's turns; an address has `per_address` turns
// in any `window`, each coming back `window` after it was taken. A phone that
// pairs again with an id the record lists (a reconnect) takes none and is
// never refused. An address costs a peer more than an id, and the limit is
// per address, so no address can take another's turns; there is no limit in
// all, which a few addresses could use up to keep the owner's new phone out.
// In all, the record's own bound holds (`record_pairing`: 64 pairings, and a
// minting address replaces only its own).
//
// The table holds at most `addresses` addresses; a new address beyond that
// makes the one whose last turn is oldest forgotten: one with all its turns
// back if there is one, else its turns come back early (only a peer with
// more addresses than the table holds gains by it).
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace veltrane::runtime::mobile {

class PairingPace {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    // A household's phones behind one address pair well within this: it is
    // as many as may be paired from one address at once.
    std::size_t per_address = 8;
    std::chrono::milliseconds window = std::chrono::minutes(10);
    std::size_t addresses = 1024;
  };

  PairingPace() : PairingPace(Limits{}) {}
  explicit PairingPace(Limits limits, Clock clock = {});

  // Whether `address` may pair an id the record does not list now; when it
  // may, the turn is taken.
  bool take(const std::string& address);
  // Addresses in the table.
  std::size_t addresses() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Under `mutex_`: the turns of `turns` taken within the window up to `now`.
  void expire(std::deque<TimePoint>& turns, TimePoint now) const;

  const Limits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<TimePoint>> taken_;
};

}  // namespace veltrane::runtime::mobile
