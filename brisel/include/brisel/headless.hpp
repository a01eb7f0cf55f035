#pragma once
// A runtime without a display, for tests of command handlers: managed state,
// the asynchronous pool, a main-thread queue that the test drains, a record
// of emitted events, and windows that record the steps asked of them, with a
// monitor and failures the test scripts.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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
  // Offered events are emitted; with a limit set, each source may have at
  // most that many (or the offer's own `most`, if fewer) not yet taken
  // (`take_offers`).
  bool offer(const std::string& source, const std::string& event, const json& payload, std::size_t most) override {
    {
      std::lock_guard lock(mutex_);
      std::size_t& waiting = offered_[source];
      if (offer_limit_ && (waiting >= *offer_limit_ || waiting >= most)) return false;
      ++waiting;
    }
    emit(event, payload);
    return true;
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

  // A recorded window answers every step: CurrentMonitor with the scripted
  // monitor (none unless set), the others with success, except a step of a
  // kind scripted to fail, which answers its error (and is recorded too).
  // A label that was never added answers "window not found".
  WindowAnswer window_step(const std::string& label, const WindowStep& step) override {
    StepHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = step_hook_;
    }
    if (hook) hook(label, step);
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return veltrane::Err{std::string("window not found")};
    window_steps_.emplace_back(label, step);
    if (auto it = failures_.find(step.kind); it != failures_.end()) return veltrane::Err{it->second};
    if (step.kind == WindowStepKind::CurrentMonitor) return monitor_;
    return std::optional<Monitor>();
  }
  veltrane::Result<std::filesystem::path> resource_dir() const override {
    std::lock_guard lock(mutex_);
    if (!resource_dir_) return executable_dir();
    return *resource_dir_;
  }

  // Scripting of the recorded windows.
  void add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  void set_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  // Called with every window step before it is answered, on the thread that
  // asked for it (a real window's steps take a while on the main thread).
  using StepHook = std::function<void(const std::string& label, const WindowStep& step)>;
  void set_step_hook(StepHook hook) {
    std::lock_guard lock(mutex_);
    step_hook_ = std::move(hook);
  }
  void fail_step(WindowStepKind kind, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[kind] = std::move(error);
  }
  // Steps asked so far, as describe() writes them, for one window.
  std::vector<std::string> steps_of(const std::string& label) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [l, step] : window_steps_) {
      if (l == label) out.push_back(describe(step));
    }
    return out;
  }
  void clear_steps() {
    std::lock_guard lock(mutex_);
    window_steps_.clear();
  }
  // The resource folder to answer (an error text: a failing lookup).
  void set_resource_dir(veltrane::Result<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
  }

  // Scripting of the page's budget: at most `limit` offered events of one
  // source waiting (none: no limit), and the page taking all of them.
  void limit_offers(std::optional<std::size_t> limit) {
    std::lock_guard lock(mutex_);
    offer_limit_ = limit;
  }
  void take_offers() {
    std::lock_guard lock(mutex_);
    offered_.clear();
  }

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
  std::map<std::string, std::size_t> offered_;
  std::optional<std::size_t> offer_limit_;
  bool exit_requested_ = false;
  std::set<std::string> windows_;
  std::vector<std::pair<std::string, WindowStep>> window_steps_;
  std::optional<Monitor> monitor_;
  std::map<WindowStepKind, std::string> failures_;
  StepHook step_hook_;
  std::optional<veltrane::Result<std::filesystem::path>> resource_dir_;
};

}  // namespace brisel
