/*
 * Holds per-session outbound queues and a registry mapping each device id to its current session
 * and older ones. Each OutboundQueue counts its bytes under its own mutex and mirrors them into a
 * total shared by all queues. Texts go push, pop, written, with one text at a time in the writing
 * slot. When the shared total would pass the ceiling, the registry makes the holding queue that
 * took least of late give way.
 */
#include "mobile/registry.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "mobile/lock_order.hpp"

namespace veltrane::runtime::mobile {

namespace {

// A text's place in the queue, its bytes and its stand-in's.
std::size_t queued_size(const std::string& text, const std::string& stand_in = {}) {
  return sizeof(std::string) + text.size() + stand_in.size();
}

// What was taken `since` ago counts this share of its bytes.
double taken_weight(std::chrono::steady_clock::duration since) {
  if (since <= std::chrono::steady_clock::duration::zero()) return 1;
  const double half_lives = std::chrono::duration<double>(since).count() /
                            std::chrono::duration<double>(kTakenHalfLife).count();
  // One half-life ago weighs 0.5 and two weigh 0.25; a zero or negative age counts fully.
  return std::exp2(-half_lives);
}

}  // namespace

OutboundQueue::~OutboundQueue() {
  // Releases what this queue still counts, queued and writing, from the shared total, so the
  // ceiling stops charging it.
  std::lock_guard lock(mutex_);
  let_go_all();
}

void OutboundQueue::hold(std::size_t bytes) {
  // A queue that held nothing starts its wait for the phone now.
  if (queued_bytes_ + writing_bytes_ == 0) progressed();
  queued_bytes_ += bytes;
  in_all_->bytes += bytes;
}

void OutboundQueue::progressed() {
  // since_ takes a tick from the counter all queues share, so a smaller value means an earlier
  // last progress; make_room breaks ties with it.
  since_ = ++in_all_->ticks;
  progress_at_ = std::chrono::steady_clock::now();
}

void OutboundQueue::let_go(std::size_t bytes) {
  queued_bytes_ -= bytes;
  in_all_->bytes -= bytes;
}

void OutboundQueue::let_go_all() {
  // Called with the queue's mutex held. The writing slot goes too, so a write under way is no
  // longer counted and written() later subtracts zero.
  in_all_->bytes -= queued_bytes_ + writing_bytes_;
  queued_bytes_ = 0;
  writing_bytes_ = 0;
}

bool OutboundQueue::push(std::string text, std::string stand_in, std::chrono::steady_clock::time_point now) {
  // What an overflow drops is freed outside the lock. The list for it is
  // made only then: even an empty one costs two allocations, on every push.
  std::optional<std::deque<Queued>> dropped;
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_ || !sender_open_) return false;
    const std::size_t size = queued_size(text, stand_in);
    // The per-queue bound counts only texts not yet popped, since pop moves a text's size out of
    // queued_bytes_.
    if (size <= kMaxQueuedBytes - queued_bytes_) {
      texts_.push_back(Queued{std::move(text), std::move(stand_in), now});
      hold(size);
      taken = true;
    } else {
      // An overflow ends this session's sending: every queued text is dropped, its bytes are
      // released and the push reports false.
      overflowed_ = true;
      sender_open_ = false;
      dropped.emplace().swap(texts_);
      let_go_all();
    }
  }
  notify();
  return taken;
}

void OutboundQueue::give_way() {
  std::deque<Queued> dropped;
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    // Whatever the queue's state (a revoked one holds its last word), what
    // it holds goes. The text being written is freed once its write,
    // stopped with the session, returns.
    dropped.swap(texts_);
    let_go_all();
    // Only a live queue not already overflowed is marked and notified; any other queue just loses
    // its bytes, which still lets make_room move on.
    now = receiver_open_ && !overflowed_;
    if (now) {
      overflowed_ = true;
      gave_way_ = true;
      sender_open_ = false;
    }
  }
  if (now) notify();
}

bool OutboundQueue::behind(std::size_t bytes, std::chrono::steady_clock::duration time,
                           std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // A queue is behind when it holds at least `bytes` and has made no progress (an ack, a write, or
  // a start from empty) for at least `time`.
  return queued_bytes_ + writing_bytes_ >= bytes && now - progress_at_ >= time;
}

bool OutboundQueue::would_take(std::size_t size) const {
  std::lock_guard lock(mutex_);
  return receiver_open_ && sender_open_ && size <= kMaxQueuedBytes - queued_bytes_;
}

std::optional<std::uint64_t> OutboundQueue::stuck_since() const {
  std::lock_guard lock(mutex_);
  // An empty queue reports nothing, so make_room never picks it; a holding one reports its last
  // progress tick.
  if (queued_bytes_ + writing_bytes_ == 0) return std::nullopt;
  return since_;
}

void OutboundQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    if (!sender_open_) return;
    sender_open_ = false;
  }
  notify();
}

void OutboundQueue::set_notify(std::function<void()> notify) {
  auto shared = notify ? std::make_shared<const std::function<void()>>(std::move(notify)) : nullptr;
  std::lock_guard lock(mutex_);
  notify_ = std::move(shared);
}

std::optional<std::string> OutboundQueue::pop() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  Queued next = std::move(texts_.front());
  texts_.pop_front();
  writing_stand_in_ = std::move(next.stand_in);
  writing_queued_at_ = next.at;
  // One text is written at a time: one taken before is done by now.
  in_all_->bytes -= writing_bytes_;
  writing_bytes_ = queued_size(next.text, writing_stand_in_);
  // The text was counted in queued_bytes_ while it waited. Moving its size to writing_bytes_
  // leaves the shared total unchanged until written() or the next pop releases it.
  queued_bytes_ -= writing_bytes_;
  return std::move(next.text);
}

std::string OutboundQueue::stand_in() {
  std::lock_guard lock(mutex_);
  return std::exchange(writing_stand_in_, {});
}

void OutboundQueue::taken(std::uint64_t acked, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // acked is a running count, so a stale or repeated value changes nothing. E.g. acked_ 100 then
  // 150: the old sum is weighed by its age and 50 is added.
  if (acked <= acked_) return;
  taken_of_late_ = taken_of_late_ * taken_weight(now - taken_at_) + static_cast<double>(acked - acked_);
  taken_at_ = now;
  acked_ = acked;
  if (queued_bytes_ + writing_bytes_ > 0) progressed();
}

double OutboundQueue::taken_of_late(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return taken_of_late_ * taken_weight(now - taken_at_);
}

void OutboundQueue::written() {
  std::lock_guard lock(mutex_);
  in_all_->bytes -= writing_bytes_;
  writing_bytes_ = 0;
  if (queued_bytes_ > 0) progressed();
}

bool OutboundQueue::ended() const {
  std::lock_guard lock(mutex_);
  return !sender_open_ && texts_.empty();
}

void OutboundQueue::close_receiver() {
  std::deque<Queued> dropped;
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  dropped.swap(texts_);
  let_go_all();
  // From here on, closes and revocations notify no one.
  notify_ = nullptr;
}

bool OutboundQueue::receiver_open() const {
  std::lock_guard lock(mutex_);
  return receiver_open_;
}

bool OutboundQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

bool OutboundQueue::gave_way() const {
  std::lock_guard lock(mutex_);
  return gave_way_;
}

std::size_t OutboundQueue::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

std::size_t OutboundQueue::held_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_ + writing_bytes_;
}

void OutboundQueue::revoke() {
  {
    std::lock_guard lock(relay_mutex_);
    relay_closed_ = true;
  }
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    if (revoked_) return;
    revoked_ = true;
    dropped.swap(texts_);
    // Only queued bytes go; a text already being written stays counted until written() or pop
    // releases it.
    let_go(queued_bytes_);
    if (receiver_open_) {
      // A queue whose phone still listens keeps kRevokedText as its only text, charged like any
      // other.
      texts_.push_back(Queued{kRevokedText, {}, std::chrono::steady_clock::now()});
      hold(queued_size(texts_.back().text));
    }
    sender_open_ = false;
  }
  notify();
}

bool OutboundQueue::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

void OutboundQueue::notify() {
  std::shared_ptr<const std::function<void()>> notify;
  {
    std::lock_guard lock(mutex_);
    // The callback is copied under the lock and run outside it, so it may call this queue's
    // methods without deadlock.
    notify = notify_;
  }
  if (notify) (*notify)();
}

std::shared_ptr<OutboundQueue> DeviceRegistry::pair(const std::string& device_id) {
  auto queue = std::make_shared<OutboundQueue>(in_all_);
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  // Each pairing prunes dead or receiver-closed sessions from the list that make_room scans.
  std::erase_if(queues_, [](const std::weak_ptr<OutboundQueue>& w) {
    auto q = w.lock();
    return !q || !q->receiver_open();
  });
  queues_.push_back(queue);
  Device& device = devices_[device_id];
  std::erase_if(device.older, [](const std::weak_ptr<OutboundQueue>& w) {
    auto q = w.lock();
    return !q || !q->receiver_open();
  });
  if (device.current) {
    // The previous session stops taking texts but keeps what it holds; older keeps it within reach
    // of revoke and live_devices.
    device.current->close_sender();
    device.older.push_back(device.current);
  }
  device.current = queue;
  return queue;
}

bool DeviceRegistry::push(const std::string& device_id, std::string text, std::string stand_in,
                          std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = devices_.find(device_id);
  if (it == devices_.end() || !it->second.current) return false;
  OutboundQueue& queue = *it->second.current;
  const std::size_t size = queued_size(text, stand_in);
  // A text that its own queue refuses takes no room from the others.
  if (queue.would_take(size)) {
    // Nor does one that the ceiling alone cannot hold: its phone is dropped
    // as one that cannot take it.
    if (size > max_held_in_all_) {
      queue.give_way();
      return false;
    }
    // Room is made only for a text the queue will take. That can make this very queue give way,
    // and then its push below fails.
    make_room(size, now);
  }
  // queue.push runs with the registry lock held, so its notify callback runs under that lock.
  return queue.push(std::move(text), std::move(stand_in), now);
}

bool DeviceRegistry::reaches(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = devices_.find(device_id);
  // A session leaves the registry as it ends.
  return it != devices_.end() && it->second.current != nullptr;
}

std::shared_ptr<OutboundQueue> DeviceRegistry::queue_of(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = devices_.find(device_id);
  return it == devices_.end() ? nullptr : it->second.current;
}

void DeviceRegistry::make_room(std::size_t size, std::chrono::steady_clock::time_point now) {
  // Each pass empties one holding queue, which then reports no stuck_since, so the loop ends once
  // the total fits or nothing held is left.
  while (in_all_->bytes.load() + size > max_held_in_all_) {
    std::shared_ptr<OutboundQueue> first;
    double least = 0;
    std::uint64_t oldest = 0;
    for (const auto& w : queues_) {
      auto q = w.lock();
      if (!q) continue;
      const auto since = q->stuck_since();
      if (!since) continue;  // holds nothing
      const double taken = q->taken_of_late(now);
      // The queue that took least of late is chosen; among equal rates, the one with the oldest
      // progress tick. E.g. rates 0 and 0 with ticks 7 and 3 pick tick 3.
      if (!first || taken < least || (taken == least && *since < oldest)) {
        first = std::move(q);
        least = taken;
        oldest = *since;
      }
    }
    if (!first) break;  // what is held is on its way out
    // When that is the pushing session, its push then fails.
    first->give_way();
  }
}

void DeviceRegistry::set_max_held_in_all(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  max_held_in_all_ = bytes;
}

std::size_t DeviceRegistry::max_held_in_all() const {
  std::lock_guard lock(mutex_);
  return max_held_in_all_;
}

bool DeviceRegistry::revoke(const std::string& device_id, const std::function<void()>& gone) {
  std::vector<std::shared_ptr<OutboundQueue>> sessions;
  {
    std::lock_guard lock(mutex_);
    LockHeld held(LockId::Registry);
    auto it = devices_.find(device_id);
    if (it == devices_.end()) return false;
    if (it->second.current) sessions.push_back(std::move(it->second.current));
    for (auto& w : it->second.older) {
      if (auto q = w.lock()) sessions.push_back(std::move(q));
    }
    // The entry is erased before its sessions are revoked, so a pairing in the meantime starts a
    // fresh entry.
    devices_.erase(it);
  }
  // Outside the registry's lock: a revocation waits for a relay under way.
  for (auto& q : sessions) q->revoke();
  if (gone) {
    std::lock_guard lock(mutex_);
    LockHeld held(LockId::Registry);
    // gone runs under the registry lock, and only if no new session paired the id while the
    // revocations ran.
    if (devices_.find(device_id) == devices_.end()) gone();
  }
  return true;
}

void DeviceRegistry::forget(const std::string& device_id, const OutboundQueue* own,
                            const std::function<void()>& gone) {
  // This is declared before the lock guard, so the session's last reference is released after the
  // registry lock.
  std::shared_ptr<OutboundQueue> dropped;
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return;
  Device& device = it->second;
  // Only the session that is still current is removed and reported gone; a replaced one is just
  // pruned from older.
  if (device.current.get() == own) {
    dropped = std::move(device.current);
    if (gone) gone();
  }
  std::erase_if(device.older, [own](const std::weak_ptr<OutboundQueue>& w) {
    auto q = w.lock();
    return !q || q.get() == own;
  });
  if (!device.current && device.older.empty()) devices_.erase(it);
}

std::size_t DeviceRegistry::size() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, device] : devices_) n += device.current != nullptr;
  return n;
}

std::set<std::string> DeviceRegistry::live_devices() const {
  std::set<std::string> out;
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  for (const auto& [id, device] : devices_) {
    // A device is live when any of its sessions, current or older, still has an open receiver.
    bool live = device.current && device.current->receiver_open();
    for (const auto& w : device.older) {
      if (live) break;
      auto q = w.lock();
      live = q && q->receiver_open();
    }
    if (live) out.insert(id);
  }
  return out;
}

DeviceRegistry& device_registry() {
  static auto* const registry = new DeviceRegistry();
  return *registry;
}

}  // namespace veltrane::runtime::mobile
