/*
 * Keeps one outbound queue per device id for the desk's texts. Each queue has a sender side,
 * closed by a new pairing or a revocation, and a receiver side, closed by the session; pushes stop
 * once either closes, and the wake-up callback runs outside the queue's mutex.
 */
#include "mobile/registry.hpp"

#include <utility>

#include "mobile/lock_order.hpp"

namespace veltrane::runtime::mobile {

bool OutboundQueue::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_ || !sender_open_) return false;
    texts_.push_back(std::move(text));
  }
  // Outside the lock, because notify() takes the same mutex and the callback may pop.
  notify();
  return true;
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
  // Held behind a shared pointer so notify() can copy it under the lock and call it afterwards,
  // even if it is replaced meanwhile.
  auto shared = notify ? std::make_shared<const std::function<void()>>(std::move(notify)) : nullptr;
  std::lock_guard lock(mutex_);
  notify_ = std::move(shared);
}

std::optional<std::string> OutboundQueue::pop() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

bool OutboundQueue::ended() const {
  std::lock_guard lock(mutex_);
  // Texts pushed before the sender closed are still handed out before the queue counts as ended.
  return !sender_open_ && texts_.empty();
}

void OutboundQueue::close_receiver() {
  // Declared before the lock, so the dropped texts are freed after the mutex is released.
  std::deque<std::string> dropped;
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  dropped.swap(texts_);
  notify_ = nullptr;
}

bool OutboundQueue::receiver_open() const {
  std::lock_guard lock(mutex_);
  return receiver_open_;
}

void OutboundQueue::notify() {
  std::shared_ptr<const std::function<void()>> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) (*notify)();
}

std::shared_ptr<OutboundQueue> DeviceRegistry::pair(const std::string& device_id) {
  auto queue = std::make_shared<OutboundQueue>();
  std::shared_ptr<OutboundQueue> older;
  {
    std::lock_guard lock(mutex_);
    LockHeld held(LockId::Registry);
    auto& slot = senders_[device_id];
    // A second pairing of the same device replaces the queue; closing the older sender lets its
    // session end once drained.
    older = std::exchange(slot, queue);
    if (older) older->close_sender();
  }
  return queue;
}

bool DeviceRegistry::push(const std::string& device_id, std::string text) {
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = senders_.find(device_id);
  if (it == senders_.end()) return false;
  return it->second->push(std::move(text));
}

bool DeviceRegistry::revoke(const std::string& device_id) {
  std::shared_ptr<OutboundQueue> queue;
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = senders_.find(device_id);
  if (it == senders_.end()) return false;
  queue = std::move(it->second);
  senders_.erase(it);
  // The revoked text goes in last and the sender then closes, so the receiver ends right after
  // reading it.
  queue->push(kRevokedText);
  queue->close_sender();
  return true;
}

void DeviceRegistry::forget(const std::string& device_id, const OutboundQueue* own) {
  std::shared_ptr<OutboundQueue> dropped;
  std::lock_guard lock(mutex_);
  LockHeld held(LockId::Registry);
  auto it = senders_.find(device_id);
  // Only the caller's own queue is erased, so a session replaced by a newer pairing cannot remove
  // the newer entry.
  if (it != senders_.end() && it->second.get() == own) {
    dropped = std::move(it->second);
    senders_.erase(it);
  }
}

std::size_t DeviceRegistry::size() const {
  std::lock_guard lock(mutex_);
  return senders_.size();
}

DeviceRegistry& device_registry() {
  // Never destroyed, so it stays usable during static destruction.
  static auto* const registry = new DeviceRegistry();
  return *registry;
}

}  // namespace veltrane::runtime::mobile
