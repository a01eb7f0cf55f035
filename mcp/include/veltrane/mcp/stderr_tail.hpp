#pragma once
// The newest lines a child wrote to its standard error: at most 50, kept for
// error texts and the status view.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace veltrane::mcp {

class StderrTail {
 public:
  static constexpr std::size_t kMaxLines = 50;
  static constexpr std::size_t kSnapshotLines = 8;

  // Appends a line, dropping the oldest when 50 are held.
  void push(std::string line);
  // Every line held, oldest first.
  std::vector<std::string> lines() const;
  // The newest 8 lines, oldest first, joined with " | "; empty when none.
  std::string snapshot() const;

  // The reader has seen the end of the stream.
  void finish();
  // Waits at most `limit` for the end of the stream; true when it came.
  bool wait_finished(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool finished_ = false;
};

}  // namespace veltrane::mcp
