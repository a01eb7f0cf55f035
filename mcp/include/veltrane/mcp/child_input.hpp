#pragma once
// A child's standard input behind the connection's write lock. Every line
// written to the child takes the lock for exactly one complete write, so the
// lines of concurrent requests and of the reader's answers never interleave.
// Waiters are served in the order they arrived.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

#include "veltrane/common/result.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::mcp {

class ChildInput {
 public:
  explicit ChildInput(UniqueFd fd) : fd_(std::move(fd)) {}
  ChildInput(const ChildInput&) = delete;
  ChildInput& operator=(const ChildInput&) = delete;

  // Writes `line` (which ends with its line feed) whole under the lock. The
  // error is the system's text, e.g. "Broken pipe (os error 32)" once the
  // child closed its input; SIGPIPE is never raised.
  Result<void> write_line(std::string_view line);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  UniqueFd fd_;
};

}  // namespace veltrane::mcp
