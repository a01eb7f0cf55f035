#pragma once
// The desktop shell's one shared state record and the records of its members.
//
// `RuntimeState` is created once at start-up, before the shell exists, and
// registered as the shell's managed state. Each member is its own
// reference-counted, lock-guarded value, so the command bodies, the host
// sensor thread and the phone bridge share one value per member. There is no
// lock over the record as a whole; every holder keeps a member's lock only
// while it reads or changes the value, and no path holds two at once.
//
// Nothing of it is written to disk: every start begins from the initial
// values below (and a new pairing code).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "veltrane/common/json.hpp"

namespace veltrane::runtime {

// A value behind a reader-writer lock. Readers share the value, a writer has
// it alone; the lock is held only while the callback runs, and what the
// callback returns is handed back by value, so nothing of the value leaves
// the lock by reference. Thread-safe.
template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}

  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    return read([](const T& v) { return v; });
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

// A value behind a mutual-exclusion lock. Thread-safe.
template <class T>
class MutexLocked {
 public:
  MutexLocked() = default;
  explicit MutexLocked(T value) : value_(std::move(value)) {}

  template <class F>
  auto lock(F&& f) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

// One measurement of the host, written by the sensor loop.
struct HostSnapshot {
  float cpu_percent = 0;             // 0-100, busy share since the previous sample
  float memory_percent = 0;          // used / total * 100; 0 when the total is 0
  std::uint64_t memory_total_mb = 0;  // MiB, rounded down
  std::uint64_t memory_used_mb = 0;   // MiB, total minus available, rounded down
  std::string thermal;               // "nominal", "warm", "hot" or "throttled"
  float battery_percent = 0;         // 100 when there is no battery
  bool battery_charging = false;     // true when charging or full, or no battery
  bool battery_present = false;      // a battery was read in this sample
  float network_rtt_ms = 0;          // 0 before the first figure, 9999 after a failure
  float gpu_estimated_percent = 0;   // 0-100
  std::string os;                    // "linux"
  std::string host_name;             // empty when the system reports none
  std::uint64_t uptime_secs = 0;
  std::uint64_t last_updated_ms = 0;  // wall clock of the sample; 0 before the epoch
};

// The result of a probe of the daemon's port.
struct ProxyStatus {
  std::string status;  // "ok" or "down"
  std::string message;
  std::string base_url;
  std::string chat_url;
  std::string health_url;
  bool bound = false;
  std::uint16_t port = 0;
  std::vector<std::string> listeners;
  std::optional<std::string> bind_error;
  std::uint64_t checked_at_ms = 0;
};

// A request record of the request bridge, which this program does not
// operate: nothing adds one, so the list stays empty.
struct PendingRequest {
  std::string id;
  std::string method;
  std::string path;
  ordered_json body;
  bool stream = false;
  std::map<std::string, std::string> headers;
};

// The pairing record of the phone bridge.
struct PairingState {
  std::string code;          // "RT-XXXX-XXXX-XXXX"
  std::string lan_endpoint;  // "http://<IPv4>:8088"
  // One entry per successful pairing, in order: at most
  // `kMaxListedPairings` of them (see `record_pairing`).
  std::vector<std::string> paired_devices;
  bool enabled = true;       // whether pairing attempts are accepted
  // The network address each entry of `paired_devices` paired from (empty
  // when not known), kept in step with it by `record_pairing` and
  // `forget_pairings`. Not part of the record's JSON form.
  std::vector<std::string> paired_addresses;
};

// The pairings that `paired_devices` lists: the desk reads the record every
// few seconds, so what it reads must not grow with how often phones paired.
// With device ids of at most 128 bytes (the phone session's bound) the JSON
// form stays under 64 KiB whatever the ids hold.
inline constexpr std::size_t kMaxListedPairings = 64;

// Appends one pairing of `device_id` from `address`. Beyond
// `kMaxListedPairings` entries one goes: the oldest that repeats a device
// listed after it (or the one pairing now); else, of the devices not in
// `live` (the devices with a session still open), the oldest of the address
// that holds the most of them (of two that hold as many, the older pairing);
// else the oldest. So a phone that pairs again and again cannot push others
// off the list the desk revokes from, an address that mints ids replaces
// only its own, and a connected phone goes only when every listed one is
// connected (the desk lists connected phones from their sessions anyway).
void record_pairing(PairingState& state, std::string device_id, const std::set<std::string>& live = {},
                    std::string address = {});
// Removes every pairing of `device_id`, byte for byte, keeping the order of
// the others (a revocation).
void forget_pairings(PairingState& state, const std::string& device_id);

// The local runtime client's own state; it keeps nothing yet.
struct LocalRuntimeManager {};

struct RuntimeState {
  std::shared_ptr<RwLocked<HostSnapshot>> host_snapshot;
  std::shared_ptr<RwLocked<std::vector<PendingRequest>>> pending;
  std::shared_ptr<RwLocked<ProxyStatus>> proxy_status;
  std::shared_ptr<RwLocked<PairingState>> pairing;
  std::shared_ptr<MutexLocked<LocalRuntimeManager>> local_runtime_manager;

  // Creates the members in this order: host snapshot, pending list, proxy
  // status, pairing (then, under its write lock, a new code and the LAN
  // endpoint), local runtime manager. Called once at start-up, before any
  // other thread can see the state. Throws only when the system has no
  // random source (see generate_pairing_code).
  static std::shared_ptr<RuntimeState> create();
};

// JSON forms; keys in the order the page expects.
//
// Host snapshot, as the "rt://host" event carries it: each float is written
// as the shortest decimal that reads back to the same 32-bit float (0.1f ->
// 0.1). A value that is not finite is null.
ordered_json to_event_json(const HostSnapshot& s);
// Host snapshot, as `rt_host_snapshot` answers it: each float is first
// widened to a double and written as the shortest decimal for that double
// (0.1f -> 0.10000000149011612). A value that is not finite is null.
ordered_json to_snapshot_json(const HostSnapshot& s);

ordered_json to_json(const ProxyStatus& s);
ordered_json to_json(const PendingRequest& r);
ordered_json to_json(const PairingState& s);

}  // namespace veltrane::runtime
