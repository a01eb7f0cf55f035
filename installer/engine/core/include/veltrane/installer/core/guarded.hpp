#pragma once
// A value together with the lock that guards it, so that the value can only
// be reached while the lock is held. `Guarded` uses a plain mutex,
// `SharedGuarded` a reader/writer lock whose readers may run together.
//
// Keep the work inside `with`/`read`/`write` to a copy, a lookup or a small
// update: never wait, sleep or call out (events, other engine locks taken in
// the wrong order) while inside.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace veltrane::installer {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `f(T&)` under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // For the few places that must hold the lock across several steps (the
  // snapshot). Prefer `with`.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
  T& unsafe_value() { return value_; }
  const T& unsafe_value() const { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

template <class T>
class SharedGuarded {
 public:
  SharedGuarded() = default;
  explicit SharedGuarded(T value) : value_(std::move(value)) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  // Runs `f(const T&)` under the read lock.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }
  // Runs `f(T&)` under the write lock.
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  T copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  // For the snapshot, which holds the read lock across several steps.
  std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
  const T& unsafe_value() const { return value_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace veltrane::installer
