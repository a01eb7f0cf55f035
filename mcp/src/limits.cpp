/*
 * Keeps the byte ceiling for one message, starting at kMaxMessageBytes and changed only through
 * set_message_limit_for_tests, and words it for error texts.
 */
#include "veltrane/mcp/limits.hpp"

#include <atomic>

namespace veltrane::mcp {
namespace {
std::atomic<std::size_t> g_limit{kMaxMessageBytes};
}  // namespace

std::size_t message_limit() { return g_limit.load(std::memory_order_relaxed); }

void set_message_limit_for_tests(std::size_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }

// For example, 4194304 gives "the 4 MiB message limit", and 1000 gives "the 1000 bytes message
// limit".
std::string message_limit_text() {
  const std::size_t limit = message_limit();
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (limit % kMiB == 0) return "the " + std::to_string(limit / kMiB) + " MiB message limit";
  return "the " + std::to_string(limit) + " bytes message limit";
}

}  // namespace veltrane::mcp
