#pragma once
// The asynchronous pool on which command bodies run off the main thread.
//
// A task never waits for another: an idle worker takes it, and when every
// worker is busy a new one is started. Workers that stay idle for a while end.
// So a body that runs for minutes (a tool call, a download, an endless poll)
// costs one thread and holds up nothing else.
//
// Thread-safe. The pool is meant to live for the process: workers hold a
// shared reference to its state, and destroying the pool only stops idle
// workers from waiting, it never joins a busy one.
#include <chrono>
#include <memory>

#include "brisel/task.hpp"

namespace brisel {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Task task);

  // Workers alive at this moment (busy or idle), and those of them waiting
  // for a task.
  std::size_t workers() const;
  std::size_t idle_workers() const;

  struct Shared;  // queue and worker counts, shared with the workers

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace brisel
