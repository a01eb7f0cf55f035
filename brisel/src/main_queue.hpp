#pragma once
// The one way onto the GTK main thread: a mutex-guarded queue of tasks,
// drained in order by an idle source that is scheduled when the queue goes
// from empty to non-empty. Everything bound for the page (channel messages,
// events, answers) passes through it, which keeps them in one order.
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "brisel/task.hpp"

namespace brisel {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Must be created on the main thread.
  MainQueue();

  // Any thread. Tasks run on the main thread in the order they were posted.
  void post(Task task);

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // Stops running tasks; later posts are dropped. Main thread.
  void close();

 private:
  static int drain(void* self);
  void run_pending();

  std::thread::id main_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace brisel
