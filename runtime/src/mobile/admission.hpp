#pragma once
// Who may hold the phone bridge's connections, and how often the bridge
// writes about one peer.
//
// Connections that have not paired share a pool with a ceiling, and each
// address may hold at most `per_address` of them. When the pool is full, a
// newcomer takes the place of a connection of the address holding the most
// (if that address holds at least as many as the newcomer's): of that
// address's connections, the oldest one that has sent nothing yet, else its
// oldest. So strangers on any number of addresses cannot keep a new phone
// out: its first connection always finds a place, and a connection that has
// spoken (a phone's upgrade request, its pairing) gives way only after the
// silent ones. Addresses with a paired phone, now or within the last ten
// minutes (known phones), have a reserve of places of their own beyond the
// ceiling, which strangers cannot take; when it is full they use the pool
// like anyone else.
//
// Paired sessions have limits of their own: at most `paired_per_address`
// from one address and `paired` in all. A pairing beyond them ends the oldest
// paired session of its own address, or when the whole bridge is full, the
// oldest one of the address holding the most. (The device-sender registry
// keeps one live session per device id: a newer pairing ends the older.)
//
// A connection that gives way is ended through the function given with it
// (`admit`), called once, with no lock held, on the thread whose admission
// or pairing pushed it out.
//
// Log lines about one peer are kept to one per address and minute; the lines
// held back are counted and the count is given with the next line written.
//
// Thread-safe. Every table is bounded: addresses with connections (bounded by
// the limits above), known phones (`kMaxKnown`, and only a pairing can push a
// known phone out, never a stranger) and log subjects (`kMaxLogSubjects`;
// beyond it, new subjects share one pace).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::runtime::mobile {

struct AdmissionLimits {
  // Connections that have not paired, in the shared pool.
  std::size_t ceiling = 256;
  // Connections that have not paired, from one address (pool and reserve).
  std::size_t per_address = 32;
  // Further places, beyond the ceiling, for addresses with a known phone.
  std::size_t known_reserve = 64;
  // Paired sessions in all, and from one address.
  std::size_t paired = 64;
  std::size_t paired_per_address = 8;
};

enum class Refusal {
  None,
  AddressFull,  // the address holds `per_address` unpaired connections
  BridgeFull,   // the pool is full and no address holds more than this one
};

class Admission;

// One admitted connection; gives its place back when released or destroyed.
class AdmissionTicket {
 public:
  AdmissionTicket(std::shared_ptr<Admission> owner, std::string address, std::uint64_t seq);
  ~AdmissionTicket();
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;

  // The connection has sent its first bytes: it gives way after the silent
  // ones.
  void spoke();
  // The connection has paired: it leaves the places of unpaired connections
  // and takes one of a paired session, which may end older paired sessions.
  // Called once at most; later calls do nothing.
  void paired();
  // The connection is closing: its place is given back now (before the peer
  // can see the close), not when the last owner lets go. Idempotent.
  void release();
  const std::string& address() const { return address_; }

 private:
  friend class Admission;
  enum class Where { Pool, Reserve, Paired, Gone };

  std::shared_ptr<Admission> owner_;
  std::string address_;
  // Guarded by the owner's lock.
  std::uint64_t seq_;  // order of admission, then of pairing
  Where where_ = Where::Pool;
  bool spoke_ = false;
  std::function<void()> evict_;
};

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes kLogWindow{1};
  static constexpr std::chrono::minutes kKnownPhone{10};
  static constexpr std::size_t kMaxKnown = 1024;
  static constexpr std::size_t kMaxLogSubjects = 4096;

  static std::shared_ptr<Admission> create(AdmissionLimits limits, Clock clock = {});

  // A place for a new connection from `address`, or nothing and the reason.
  // `evict` ends the connection if another one later takes its place.
  std::shared_ptr<AdmissionTicket> admit(const std::string& address, Refusal* why = nullptr,
                                         std::function<void()> evict = {});

  // Whether a log line about `key` (an address, or a name of the bridge's
  // own) may be written now: the first one in a minute may, and the answer is
  // the number of lines held back since the last one written; the others
  // within the minute are held back (nothing).
  std::optional<std::size_t> log_turn(const std::string& key);

  // Whether `address` had a paired phone now or within `kKnownPhone`.
  bool known(const std::string& address) const;

  std::size_t unpaired() const;  // pool and reserve
  std::size_t paired() const;
  // Addresses with connections, and the sizes of the other two tables.
  std::size_t addresses() const;
  std::size_t known_addresses() const;
  std::size_t log_subjects() const;
  // Connections that gave way so far.
  std::size_t evictions() const;

 private:
  friend class AdmissionTicket;
  using TimePoint = std::chrono::steady_clock::time_point;
  using Evictions = std::vector<std::function<void()>>;

  Admission(AdmissionLimits limits, Clock clock);

  // The connections of one address, by `seq`.
  struct Holder {
    std::map<std::uint64_t, AdmissionTicket*> pool;
    std::map<std::uint64_t, AdmissionTicket*> reserve;
    std::map<std::uint64_t, AdmissionTicket*> paired;
    bool empty() const { return pool.empty() && reserve.empty() && paired.empty(); }
  };
  struct LogPace {
    TimePoint last;
    std::size_t held = 0;
  };

  void on_spoke(AdmissionTicket& t);
  void on_paired(AdmissionTicket& t);
  void on_release(AdmissionTicket& t);
  bool known_locked(const std::string& address, TimePoint now) const;
  void remember_known(const std::string& address, TimePoint now);
  // Takes `t` out of its place; its address is forgotten when it holds
  // nothing more.
  void unplace(AdmissionTicket& t);
  // The pool connection that gives way to a newcomer from `address` holding
  // `own` pool places, if any.
  AdmissionTicket* pool_victim(const std::string& address, std::size_t own) const;
  // The paired session that gives way to a new pairing from `address`.
  AdmissionTicket* paired_victim(const std::string& address, const AdmissionTicket& newcomer) const;
  void evict(AdmissionTicket& victim, Evictions& out);

  AdmissionLimits limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Holder> holders_;
  std::map<std::string, TimePoint> known_;  // the last pairing, or the end of the last paired session
  std::map<std::string, LogPace> logs_;
  std::uint64_t next_seq_ = 0;
  std::size_t pool_ = 0;
  std::size_t reserve_ = 0;
  std::size_t paired_ = 0;
  std::size_t evictions_ = 0;
};

}  // namespace veltrane::runtime::mobile
