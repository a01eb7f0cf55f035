#include "main_queue.hpp"

#include <glib.h>

#include <veltrane/common/log.hpp>

namespace brisel {

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

void MainQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // The source holds a reference to the queue until it has run.
  auto* holder = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT, &MainQueue::drain, holder,
      [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

int MainQueue::drain(void* self) {
  (*static_cast<std::shared_ptr<MainQueue>*>(self))->run_pending();
  return G_SOURCE_REMOVE;
}

void MainQueue::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
    if (closed_) return;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      veltrane::log_error("brisel", std::string("a main-thread task failed: ") + e.what());
    } catch (...) {
      veltrane::log_error("brisel", "a main-thread task failed");
    }
  }
}

void MainQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // The dropped tasks are destroyed here, outside the lock: what they own
  // (a window, an unanswered reply) may still post.
}

}  // namespace brisel
