#include "brisel/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <veltrane/common/log.hpp>

namespace brisel {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Task> queue;
  std::size_t idle = 0;
  std::size_t workers = 0;
  std::size_t max_workers = 1;
  bool stopping = false;
  std::chrono::milliseconds idle_timeout;
};

namespace {

void worker_loop(std::shared_ptr<TaskPool::Shared> shared);

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_timeout, std::size_t max_workers, ThreadStart start)
    : shared_(std::make_shared<Shared>()), start_(std::move(start)) {
  shared_->idle_timeout = idle_timeout;
  shared_->max_workers = max_workers > 0 ? max_workers : 1;
  if (!start_) {
    start_ = [](std::function<void()> body) {
      try {
        std::thread(std::move(body)).detach();
        return true;
      } catch (const std::system_error& e) {
        veltrane::log_error("brisel", std::string("cannot start a pool worker: ") + e.what());
        return false;
      }
    };
  }
}

TaskPool::~TaskPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->cv.notify_all();
}

void TaskPool::spawn(Task task) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  // Every queued task beyond the idle workers gets a worker of its own, so no
  // task waits behind a running one, up to the ceiling; past it the task
  // waits for the next worker to finish.
  if (shared_->idle >= shared_->queue.size() || shared_->workers >= shared_->max_workers) {
    if (shared_->idle > 0) shared_->cv.notify_one();
    return;
  }
  ++shared_->workers;
  lock.unlock();
  if (start_([shared = shared_] { worker_loop(shared); })) return;
  // No thread to be had: the task waits for the next free worker instead.
  lock.lock();
  --shared_->workers;
  if (shared_->workers > 0) return;
  // No worker is alive to take the queue later, and nothing says another
  // call will come to try again: the queued tasks are dropped, outside the
  // lock, so each call's answer slot rejects it instead of leaving the page
  // waiting for ever.
  std::deque<Task> dropped;
  dropped.swap(shared_->queue);
  lock.unlock();
  veltrane::log_error("brisel", "no pool worker could be started: " + std::to_string(dropped.size()) +
                                    " waiting call(s) dropped");
}

std::size_t TaskPool::workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

std::size_t TaskPool::idle_workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

std::size_t TaskPool::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

std::size_t TaskPool::max_workers() const { return shared_->max_workers; }

namespace {

void worker_loop(std::shared_ptr<TaskPool::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->queue.empty()) {
      if (shared->stopping) break;
      ++shared->idle;
      const bool woke = shared->cv.wait_for(lock, shared->idle_timeout, [&] {
        return !shared->queue.empty() || shared->stopping;
      });
      --shared->idle;
      if (!woke) break;  // idle too long
      continue;
    }
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      veltrane::log_error("brisel", std::string("a pool task failed: ") + e.what());
    } catch (...) {
      veltrane::log_error("brisel", "a pool task failed");
    }
    // What the task owns goes before the lock is taken again: an answer slot
    // it left unanswered answers now, and that answer may reach this pool.
    task = Task();
    lock.lock();
  }
  --shared->workers;
}

}  // namespace

}  // namespace brisel
