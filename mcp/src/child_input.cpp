/*
 * Writes go out one caller at a time in ticket order: each caller waits for its ticket, writes
 * with the mutex released, then advances `serving_` and wakes the others.
 */
#include "veltrane/mcp/child_input.hpp"

#include "veltrane/common/spawn.hpp"

namespace veltrane::mcp {

Result<void> ChildInput::write_line(std::string_view line) {
  {
    // A ticket lock: first come, first served.
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket; });
  }
  auto written = process::write_all(fd_.get(), line);
  {
    std::lock_guard lock(mutex_);
    // Advanced even when the write failed; otherwise every later ticket would wait forever.
    ++serving_;
  }
  cv_.notify_all();
  return written;
}

}  // namespace veltrane::mcp
