#pragma once
// A runtime without a display, for tests of command handlers: managed state,
// the asynchronous pool, a main-thread queue that the test drains, and a
// record of emitted events.
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "brisel/app.hpp"
#include "brisel/task_pool.hpp"

namespace brisel {

class HeadlessRuntime : public Runtime, public std::enable_shared_from_this<HeadlessRuntime> {
 public:
  StateStore& store() { return states_; }
  AppHandle handle() { return AppHandle(weak_from_this()); }

  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void post_main(Task fn) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(fn));
  }
  void spawn(Task fn) override { pool_.spawn(std::move(fn)); }
  void exit() override {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
  }
  const StateStore& states() const override { return states_; }

  // Runs what was posted to the main thread, in order; returns how many ran.
  std::size_t drain_main() {
    std::size_t n = 0;
    for (;;) {
      Task fn;
      {
        std::lock_guard lock(mutex_);
        if (main_queue_.empty()) return n;
        fn = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      fn();
      ++n;
    }
  }

  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_requested_;
  }

 private:
  StateStore states_;
  TaskPool pool_;
  mutable std::mutex mutex_;
  std::deque<Task> main_queue_;
  std::vector<std::pair<std::string, json>> events_;
  bool exit_requested_ = false;
};

}  // namespace brisel
