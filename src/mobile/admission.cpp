/*
 * Keeps per-address and bridge-wide counts of unpaired and paired connections, plus log pacing, in
 * one table under one mutex. admit hands out a ticket that keeps the Admission alive; the ticket
 * reports pairing and release back, which moves counts between the two kinds. Each path reaches an
 * address through entry(), which creates a missing one and prunes when the table is full.
 */
#include "mobile/admission.hpp"

#include <utility>

namespace veltrane::runtime::mobile {

using std::chrono::steady_clock;

AdmissionTicket::AdmissionTicket(std::shared_ptr<Admission> owner, std::string address)
    : owner_(std::move(owner)), address_(std::move(address)) {}

AdmissionTicket::~AdmissionTicket() { release(); }

void AdmissionTicket::paired() {
  // Pairing after release would count a connection that has already given its place back.
  if (paired_ || released_) return;
  paired_ = true;
  owner_->on_paired(address_);
}

void AdmissionTicket::release() {
  if (released_) return;
  released_ = true;
  // Passing paired_ tells the owner which counter this connection sits in.
  owner_->on_release(address_, paired_);
}

std::shared_ptr<Admission> Admission::create(AdmissionLimits limits, Clock clock) {
  if (!clock) clock = [] { return steady_clock::now(); };
  // Plain new, because the private constructor is out of reach of std::make_shared; admit's
  // shared_from_this needs this shared owner.
  return std::shared_ptr<Admission>(new Admission(limits, std::move(clock)));
}

Admission::Admission(AdmissionLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

bool Admission::needed(const Entry& e, steady_clock::time_point now) const {
  if (e.unpaired > 0 || e.paired > 0) return true;
  if (e.last_log && now - *e.last_log < kLogWindow) return true;
  if (e.last_paired && now - *e.last_paired < kKnownPhone) return true;
  return false;
}

void Admission::forget_if_unneeded(const std::string& key, steady_clock::time_point now) {
  auto it = entries_.find(key);
  if (it != entries_.end() && !needed(it->second, now)) entries_.erase(it);
}

Admission::Entry& Admission::entry(const std::string& key, steady_clock::time_point now) {
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  if (entries_.size() >= kMaxAddresses) {
    // Once kMaxAddresses are kept, entries with no connections and no running window go first.
    std::erase_if(entries_, [&](const auto& kv) { return !needed(kv.second, now); });
  }
  if (entries_.size() >= kMaxAddresses) {
    // More addresses within the windows than the table holds: what they were
    // told and whether they had a phone is forgotten; their counts stay.
    std::erase_if(entries_, [](const auto& kv) { return kv.second.unpaired == 0 && kv.second.paired == 0; });
  }
  return entries_[key];
}

std::shared_ptr<AdmissionTicket> Admission::admit(const std::string& address, Refusal* why) {
  Refusal refusal = Refusal::None;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    Entry& e = entry(address, now);
    // A known phone passes the ceiling but never its address limit: with a ceiling of 256 reached
    // and a phone paired here five minutes ago, a stranger is refused as BridgeFull while this
    // address is admitted, making the bridge count 257.
    const bool known_phone = e.paired > 0 || (e.last_paired && now - *e.last_paired < kKnownPhone);
    if (e.unpaired >= limits_.per_address) {
      refusal = Refusal::AddressFull;
    } else if (unpaired_ >= limits_.ceiling && !known_phone) {
      refusal = Refusal::BridgeFull;
    } else {
      ++e.unpaired;
      ++unpaired_;
    }
    // entry() may have just created this address, so a refused stranger leaves nothing behind.
    if (refusal != Refusal::None) forget_if_unneeded(address, now);
  }
  if (why) *why = refusal;
  if (refusal != Refusal::None) return nullptr;
  return std::make_shared<AdmissionTicket>(shared_from_this(), address);
}

void Admission::on_paired(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  Entry& e = entry(address, now);
  if (e.unpaired > 0) --e.unpaired;
  if (unpaired_ > 0) --unpaired_;
  ++e.paired;
  ++paired_;
  e.last_paired = now;
}

void Admission::on_release(const std::string& address, bool paired) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  Entry& e = entry(address, now);
  if (paired) {
    if (e.paired > 0) --e.paired;
    if (paired_ > 0) --paired_;
    // The ten-minute known-phone window runs from when the paired connection closed.
    e.last_paired = now;
  } else {
    if (e.unpaired > 0) --e.unpaired;
    if (unpaired_ > 0) --unpaired_;
  }
  forget_if_unneeded(address, now);
}

std::optional<std::size_t> Admission::log_turn(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  Entry& e = entry(key, now);
  // Lines at 0s, 20s, 40s and 70s: the first returns 0, the next two are held (held becomes 2),
  // and the one at 70s returns 2 and starts a new window.
  if (e.last_log && now - *e.last_log < kLogWindow) {
    ++e.held;
    return std::nullopt;
  }
  const std::size_t held = e.held;
  e.held = 0;
  e.last_log = now;
  return held;
}

std::size_t Admission::unpaired() const {
  std::lock_guard lock(mutex_);
  return unpaired_;
}

std::size_t Admission::paired() const {
  std::lock_guard lock(mutex_);
  return paired_;
}

std::size_t Admission::addresses() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace veltrane::runtime::mobile
