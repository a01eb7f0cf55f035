#pragma once
// The output of a running program, read as it comes.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace veltrane::installer::testing {

// The output of a running installer on `fd` (which its owner keeps open
// while this reads), read on a thread of its own as it comes, so that a test
// can wait for a line while the program runs.
class RunningOutput {
 public:
  explicit RunningOutput(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        // Kept up to 1 MiB; the rest is read and dropped.
        if (text_.size() < kKept) text_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~RunningOutput() { finish(); }
  RunningOutput(const RunningOutput&) = delete;
  RunningOutput& operator=(const RunningOutput&) = delete;

  // Waits (at most `limit`, a safety net) until `wanted` shows; false when
  // the output ended or the time ran out first.
  bool wait_for(const std::string& wanted, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ended_ || text_.find(wanted) != std::string::npos; });
    return text_.find(wanted) != std::string::npos;
  }
  // Waits for the end of the output (the program's end).
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  static constexpr std::size_t kKept = 1u << 20;
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace veltrane::installer::testing
