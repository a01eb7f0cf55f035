/*
 * Keeps the bridge's connection places within `AdmissionLimits`. `admit` puts a new ticket in its
 * address's reserve or pool, pushing out a pool ticket when the pool is full. A ticket's `paired`
 * moves it to the paired sessions and may push out others, and `release` or the destructor takes
 * it out. One mutex guards every table and counter. The end functions of pushed-out tickets are
 * collected under the lock and called after it is let go.
 */
#include "mobile/admission.hpp"

#include <tuple>
#include <utility>

namespace veltrane::runtime::mobile {

using std::chrono::steady_clock;

namespace {

// The subject that log lines about new subjects share once the table of
// subjects is full; no peer's address is empty.
const std::string kOverflowSubject;

}  // namespace

AdmissionTicket::AdmissionTicket(std::shared_ptr<Admission> owner, std::string address, std::uint64_t seq)
    : owner_(std::move(owner)), address_(std::move(address)), seq_(seq) {}

// Destruction gives the place back as `release` does; after an earlier release or eviction it does
// nothing, since `on_release` finds the ticket `Gone`.
AdmissionTicket::~AdmissionTicket() { release(); }

void AdmissionTicket::spoke() { owner_->on_spoke(*this); }

void AdmissionTicket::paired() { owner_->on_paired(*this); }

void AdmissionTicket::release() { owner_->on_release(*this); }

std::shared_ptr<Admission> Admission::create(AdmissionLimits limits, Clock clock) {
  if (!clock) clock = [] { return steady_clock::now(); };
  return std::shared_ptr<Admission>(new Admission(limits, std::move(clock)));
}

Admission::Admission(AdmissionLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

// An address is known while it holds a paired session, or within `kKnownPhone` of its remembered
// time: remembered at t, it is known up to but not at t plus ten minutes.
bool Admission::known_locked(const std::string& address, TimePoint now) const {
  if (auto h = holders_.find(address); h != holders_.end() && !h->second.paired.empty()) return true;
  auto k = known_.find(address);
  return k != known_.end() && now - k->second < kKnownPhone;
}

void Admission::remember_known(const std::string& address, TimePoint now) {
  if (auto k = known_.find(address); k != known_.end()) {
    k->second = now;
    return;
  }
  if (known_.size() >= kMaxKnown) {
    std::erase_if(known_, [&](const auto& kv) { return now - kv.second >= kKnownPhone; });
  }
  if (known_.size() >= kMaxKnown) {
    // Only another pairing gets here: the phone that paired longest ago
    // goes (an address with a live paired session stays known regardless).
    auto oldest = known_.begin();
    for (auto it = known_.begin(); it != known_.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    known_.erase(oldest);
  }
  known_.emplace(address, now);
}

AdmissionTicket* Admission::pool_victim(const std::string& address, std::size_t own) const {
  AdmissionTicket* best = nullptr;
  // Greater is more fit to give way: more pool places held, silent, older.
  std::tuple<std::size_t, bool, std::uint64_t> best_key{};
  for (const auto& [other, h] : holders_) {
    // An address holding fewer pool places than the newcomer is passed over, as is the newcomer's
    // own address. With `own` 4, an address holding 3 never gives way and one holding 4 can.
    if (other == address || h.pool.empty() || h.pool.size() < own) continue;
    AdmissionTicket* candidate = h.pool.begin()->second;
    // The maps iterate by ascending `seq`, so this finds the oldest silent ticket, and the
    // fallback chosen before the loop is the oldest of all.
    for (const auto& [seq, t] : h.pool) {
      if (!t->spoke_) {
        candidate = t;
        break;
      }
    }
    // `~seq_` turns a smaller sequence into a larger key, so among equal sizes and silence the
    // older ticket wins; for example, seq 3 beats seq 7.
    const std::tuple<std::size_t, bool, std::uint64_t> key{h.pool.size(), !candidate->spoke_, ~candidate->seq_};
    if (!best || key > best_key) {
      best = candidate;
      best_key = key;
    }
  }
  return best;
}

// Called after the newcomer is counted. An address over `paired_per_address` first gives its
// oldest session, unless that is the newcomer. Otherwise, when the total is over `paired`, the
// address with the most sessions gives its oldest.
AdmissionTicket* Admission::paired_victim(const std::string& address, const AdmissionTicket& newcomer) const {
  auto own = holders_.find(address);
  if (own != holders_.end() && own->second.paired.size() > limits_.paired_per_address &&
      own->second.paired.begin()->second != &newcomer) {
    return own->second.paired.begin()->second;
  }
  if (paired_ <= limits_.paired) return nullptr;
  AdmissionTicket* best = nullptr;
  std::tuple<std::size_t, std::uint64_t> best_key{};
  for (const auto& [other, h] : holders_) {
    if (h.paired.empty()) continue;
    AdmissionTicket* candidate = h.paired.begin()->second;
    if (candidate == &newcomer) continue;  // an address holding only the newcomer
    const std::tuple<std::size_t, std::uint64_t> key{h.paired.size(), ~candidate->seq_};
    if (!best || key > best_key) {
      best = candidate;
      best_key = key;
    }
  }
  return best;
}

void Admission::unplace(AdmissionTicket& t) {
  auto h = holders_.find(t.address_);
  if (h == holders_.end()) {
    t.where_ = AdmissionTicket::Where::Gone;
    return;
  }
  switch (t.where_) {
    case AdmissionTicket::Where::Pool:
      if (h->second.pool.erase(t.seq_) > 0) --pool_;
      break;
    case AdmissionTicket::Where::Reserve:
      if (h->second.reserve.erase(t.seq_) > 0) --reserve_;
      break;
    case AdmissionTicket::Where::Paired:
      if (h->second.paired.erase(t.seq_) > 0) --paired_;
      break;
    case AdmissionTicket::Where::Gone:
      break;
  }
  t.where_ = AdmissionTicket::Where::Gone;
  if (h->second.empty()) holders_.erase(h);
}

// Runs under the lock: the victim is taken out and counted, and its end function moves to `out` to
// be called later. A paired victim leaves its address known.
void Admission::evict(AdmissionTicket& victim, Evictions& out) {
  const bool was_paired = victim.where_ == AdmissionTicket::Where::Paired;
  unplace(victim);
  if (was_paired) remember_known(victim.address_, clock_());
  ++evictions_;
  if (victim.evict_) out.push_back(std::move(victim.evict_));
  victim.evict_ = nullptr;
}

std::shared_ptr<AdmissionTicket> Admission::admit(const std::string& address, Refusal* why,
                                                  std::function<void()> evict_this) {
  Refusal refusal = Refusal::None;
  std::shared_ptr<AdmissionTicket> ticket;
  Evictions evicted;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::size_t own_pool = 0;
    std::size_t own_unpaired = 0;
    if (auto h = holders_.find(address); h != holders_.end()) {
      own_pool = h->second.pool.size();
      own_unpaired = own_pool + h->second.reserve.size();
    }
    // The per-address cap refuses first, even when there is room elsewhere; a known address then
    // takes a reserve place while one is free; anything else uses the pool, evicting when the pool
    // is at its ceiling.
    auto where = AdmissionTicket::Where::Pool;
    if (own_unpaired >= limits_.per_address) {
      refusal = Refusal::AddressFull;
    } else if (reserve_ < limits_.known_reserve && known_locked(address, now)) {
      where = AdmissionTicket::Where::Reserve;
    } else if (pool_ >= limits_.ceiling) {
      if (AdmissionTicket* victim = pool_victim(address, own_pool)) {
        evict(*victim, evicted);
      } else {
        refusal = Refusal::BridgeFull;
      }
    }
    if (refusal == Refusal::None) {
      ticket = std::make_shared<AdmissionTicket>(shared_from_this(), address, next_seq_++);
      ticket->where_ = where;
      ticket->evict_ = std::move(evict_this);
      Holder& h = holders_[address];
      if (where == AdmissionTicket::Where::Reserve) {
        h.reserve.emplace(ticket->seq_, ticket.get());
        ++reserve_;
      } else {
        h.pool.emplace(ticket->seq_, ticket.get());
        ++pool_;
      }
    }
  }
  // End functions run after the lock is let go, so they can call back into this object, for
  // instance to release the victim's ticket, without deadlocking on the non-recursive mutex.
  for (auto& end : evicted) end();
  if (why) *why = refusal;
  return ticket;
}

void Admission::on_spoke(AdmissionTicket& t) {
  std::lock_guard lock(mutex_);
  t.spoke_ = true;
}

void Admission::on_paired(AdmissionTicket& t) {
  Evictions evicted;
  {
    std::lock_guard lock(mutex_);
    // Only a ticket still holding an unpaired place can pair, so a second call, or a call after
    // eviction or release, returns here.
    if (t.where_ != AdmissionTicket::Where::Pool && t.where_ != AdmissionTicket::Where::Reserve) return;
    const auto now = clock_();
    unplace(t);
    t.where_ = AdmissionTicket::Where::Paired;
    t.seq_ = next_seq_++;
    holders_[t.address_].paired.emplace(t.seq_, &t);
    ++paired_;
    remember_known(t.address_, now);
    while (AdmissionTicket* victim = paired_victim(t.address_, t)) evict(*victim, evicted);
  }
  for (auto& end : evicted) end();
}

void Admission::on_release(AdmissionTicket& t) {
  // Declared before the lock: the function (and what it holds) goes after
  // the lock is let go.
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  if (t.where_ == AdmissionTicket::Where::Gone) return;
  const bool was_paired = t.where_ == AdmissionTicket::Where::Paired;
  unplace(t);
  if (was_paired) remember_known(t.address_, clock_());
  dropped = std::move(t.evict_);
  t.evict_ = nullptr;
}

// A new key gets the pace {now, 0} and returns 0. A later call within `kLogWindow` counts itself
// as held and returns nothing. The first call after the window returns the held count and restarts
// the window. For example, calls at 0 s, 20 s, 40 s and 70 s give 0, nothing, nothing and 2.
std::optional<std::size_t> Admission::log_turn(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  auto it = logs_.find(key);
  if (it == logs_.end()) {
    if (logs_.size() >= kMaxLogSubjects) {
      std::erase_if(logs_, [&](const auto& kv) { return now - kv.second.last >= kLogWindow; });
    }
    const bool full = logs_.size() >= kMaxLogSubjects;
    // When the table is still full after pruning, a new key uses the shared overflow entry, which
    // is created the first time just as an ordinary subject would be.
    it = logs_.find(full ? kOverflowSubject : key);
    if (it == logs_.end()) {
      logs_.emplace(full ? kOverflowSubject : key, LogPace{now, 0});
      return std::size_t{0};
    }
  }
  LogPace& pace = it->second;
  if (now - pace.last < kLogWindow) {
    ++pace.held;
    return std::nullopt;
  }
  const std::size_t held = pace.held;
  pace.held = 0;
  pace.last = now;
  return held;
}

bool Admission::known(const std::string& address) const {
  std::lock_guard lock(mutex_);
  return known_locked(address, clock_());
}

std::size_t Admission::unpaired() const {
  std::lock_guard lock(mutex_);
  return pool_ + reserve_;
}

std::size_t Admission::paired() const {
  std::lock_guard lock(mutex_);
  return paired_;
}

std::size_t Admission::addresses() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

std::size_t Admission::known_addresses() const {
  std::lock_guard lock(mutex_);
  return known_.size();
}

std::size_t Admission::log_subjects() const {
  std::lock_guard lock(mutex_);
  return logs_.size();
}

std::size_t Admission::evictions() const {
  std::lock_guard lock(mutex_);
  return evictions_;
}

}  // namespace veltrane::runtime::mobile
