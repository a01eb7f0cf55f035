#pragma once
// A child program whose standard output is read line by line on a thread of
// its own, so that a test can wait for the first line that starts with a
// prefix (a pairing code, "ready") without sleeping blindly. The program is
// killed and reaped when this ends.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "veltrane/common/spawn.hpp"

namespace veltrane::runtime::mobile::testing {

class ChildLines {
 public:
  // Starts the program as `options` say. `keep` picks the lines kept (all
  // when empty), so that a chatty program's other lines are dropped as they
  // come.
  explicit ChildLines(const process::SpawnOptions& options, std::function<bool(const std::string&)> keep = {})
      : keep_(std::move(keep)) {
    auto child = process::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~ChildLines() {
    child_.kill_and_reap();
    if (reader_.joinable()) reader_.join();
  }
  ChildLines(const ChildLines&) = delete;
  ChildLines& operator=(const ChildLines&) = delete;

  pid_t pid() const { return child_.pid(); }

  // The rest of the first kept line that starts with `prefix`, waiting for
  // it up to `limit`; nothing when the time runs out or the program's output
  // ends first.
  std::optional<std::string> line_after(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_) {
        if (line.starts_with(prefix)) {
          found = line.substr(prefix.size());
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

 private:
  void read_loop() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(child_.stdout_fd().get(), buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (keep_ && !keep_(line)) continue;
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  std::function<bool(const std::string&)> keep_;
  process::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace veltrane::runtime::mobile::testing
