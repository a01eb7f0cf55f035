#pragma once
// A single-value broadcast: one current value that any thread may read, and
// waiters that wake whenever it is replaced. Used for a job's outcome and for
// the engine's "foreground downloads have drained" signal.
//
// The sending side may also close the watch (the task that should have set a
// value ended without doing so); waiters then wake and see closed().
//
// Thread-safe. Nothing here is held across a caller's own work: every call
// takes the internal lock only for the copy or the wait itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace veltrane::installer {

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Replaces the value and wakes every waiter.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
    }
    changed_.notify_all();
  }

  // Replaces the value with `f(value)` in one step and wakes every waiter.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::forward<F>(f)(std::as_const(value_));
      ++version_;
    }
    changed_.notify_all();
  }

  // A copy of the current value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // How many times the value was set; a waiter remembers it to notice the
  // next change.
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Marks the sending side as gone and wakes every waiter. The value stays.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Waits until the value was set again after `seen_version`, the watch is
  // closed, or `timeout` has passed. True when a change (or the close) came.
  template <class Rep, class Period>
  bool wait_changed(std::uint64_t seen_version, std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return version_ != seen_version || closed_; });
  }

  // Waits until `pred(value)` holds, the watch is closed, or `timeout` has
  // passed. True when the predicate holds at the end.
  template <class Pred, class Rep, class Period>
  bool wait_for(Pred pred, std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || pred(std::as_const(value_)); });
    return pred(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace veltrane::installer
