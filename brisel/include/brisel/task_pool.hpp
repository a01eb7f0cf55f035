#pragma once
// The asynchronous pool on which command bodies run off the main thread.
//
// A task never waits for another while the pool is below its ceiling: an
// idle worker takes it, and when every worker is busy a new one is started.
// At the ceiling (`kDefaultMaxWorkers` threads unless told otherwise) further
// tasks queue and the next worker to finish takes them, in order. Workers
// that stay idle for a while end. So a body that runs for minutes (a tool
// call, a download, an endless poll) costs one thread and holds up nothing
// else, and a flood of calls never costs more than the ceiling in threads.
// What a task owns is let go outside the pool's lock once it has run (an
// answer slot it left unanswered answers then). When no worker can be
// started and none is alive, the waiting tasks are dropped, so that each
// call's answer slot rejects it rather than waiting for ever.
//
// Thread-safe. The pool is meant to live for the process: workers hold a
// shared reference to its state, and destroying the pool only stops idle
// workers from waiting, it never joins a busy one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "brisel/task.hpp"

namespace brisel {

class TaskPool {
 public:
  // The most workers alive at once, as in the blocking pools of well-known
  // asynchronous runtimes.
  static constexpr std::size_t kDefaultMaxWorkers = 512;

  // Starts a thread that runs `body`; false when none could be started. The
  // default detaches a std::thread; tests give one that fails.
  using ThreadStart = std::function<bool(std::function<void()> body)>;

  explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                    std::size_t max_workers = kDefaultMaxWorkers, ThreadStart start = {});
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(Task task);

  // Workers alive at this moment (busy or idle), and those of them waiting
  // for a task.
  std::size_t workers() const;
  std::size_t idle_workers() const;
  // Tasks waiting for a worker.
  std::size_t queued() const;
  std::size_t max_workers() const;

  struct Shared;  // queue and worker counts, shared with the workers

 private:
  std::shared_ptr<Shared> shared_;
  ThreadStart start_;
};

}  // namespace brisel
