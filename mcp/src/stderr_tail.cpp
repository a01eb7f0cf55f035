/*
 * Holds the latest pushed lines under a mutex, read whole or as a short joined snapshot; finish
 * marks the feed done and wakes any waiter.
 */
#include "veltrane/mcp/stderr_tail.hpp"

namespace veltrane::mcp {

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::string StderrTail::snapshot() const {
  std::lock_guard lock(mutex_);
  const std::size_t first = lines_.size() > kSnapshotLines ? lines_.size() - kSnapshotLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines_.size(); ++i) {
    if (i != first) out += " | ";
    out += lines_[i];
  }
  return out;
}

void StderrTail::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool StderrTail::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // True if finish ran within the limit; the predicate covers spurious wakeups and a finish that
  // came first.
  return cv_.wait_for(lock, limit, [&] { return finished_; });
}

}  // namespace veltrane::mcp
