#pragma once
// Who may hold the phone bridge's connections, and how often the bridge
// writes about one peer.
//
// A connection that has not paired counts against two limits: one for its
// address and one for the whole bridge (the ceiling), so that one peer can
// never take the room that the others need. A connection that pairs leaves
// both: paired phones never wait for room and are never counted. An address
// with a paired phone, now or within the last ten minutes, is admitted past
// the ceiling (still within its own address limit), so a known phone can load
// the page and pair again while strangers fill the bridge.
//
// Log lines about one peer are kept to one per address and minute; the lines
// held back are counted and the count is given with the next line written.
//
// Thread-safe. The table of addresses is bounded: an address is remembered
// only while it has connections, was written about within the minute or had
// a paired phone within ten minutes, and at most `kMaxAddresses` such
// addresses are kept.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veltrane::runtime::mobile {

struct AdmissionLimits {
  // Connections that have not paired, on the whole bridge.
  std::size_t ceiling = 256;
  // Connections that have not paired, from one address.
  std::size_t per_address = 32;
};

enum class Refusal {
  None,
  AddressFull,  // the address holds `per_address` unpaired connections
  BridgeFull,   // the bridge holds `ceiling` unpaired connections
};

class Admission;

// One admitted connection; gives its place back when released or destroyed.
class AdmissionTicket {
 public:
  AdmissionTicket(std::shared_ptr<Admission> owner, std::string address);
  ~AdmissionTicket();
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;

  // The connection has paired: it leaves the limits of unpaired connections.
  // Called once at most; later calls do nothing.
  void paired();
  // The connection is closing: its place is given back now (before the peer
  // can see the close), not when the last owner lets go. Idempotent.
  void release();
  const std::string& address() const { return address_; }

 private:
  std::shared_ptr<Admission> owner_;
  std::string address_;
  bool paired_ = false;
  bool released_ = false;
};

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes kLogWindow{1};
  static constexpr std::chrono::minutes kKnownPhone{10};
  static constexpr std::size_t kMaxAddresses = 4096;

  static std::shared_ptr<Admission> create(AdmissionLimits limits, Clock clock = {});

  // A place for a new connection from `address`, or nothing and the reason.
  std::shared_ptr<AdmissionTicket> admit(const std::string& address, Refusal* why = nullptr);

  // Whether a log line about `key` (an address, or a name of the bridge's
  // own) may be written now: the first one in a minute may, and the answer is
  // the number of lines held back since the last one written; the others
  // within the minute are held back (nothing).
  std::optional<std::size_t> log_turn(const std::string& key);

  std::size_t unpaired() const;
  std::size_t paired() const;
  std::size_t addresses() const;

 private:
  friend class AdmissionTicket;
  Admission(AdmissionLimits limits, Clock clock);

  struct Entry {
    std::size_t unpaired = 0;
    std::size_t paired = 0;
    std::optional<std::chrono::steady_clock::time_point> last_paired;
    std::optional<std::chrono::steady_clock::time_point> last_log;
    std::size_t held = 0;
  };

  void on_paired(const std::string& address);
  void on_release(const std::string& address, bool paired);
  Entry& entry(const std::string& key, std::chrono::steady_clock::time_point now);
  bool needed(const Entry& e, std::chrono::steady_clock::time_point now) const;
  void forget_if_unneeded(const std::string& key, std::chrono::steady_clock::time_point now);

  AdmissionLimits limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::size_t unpaired_ = 0;
  std::size_t paired_ = 0;
};

}  // namespace veltrane::runtime::mobile
