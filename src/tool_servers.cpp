/*
 * Defines the shutdown step run on exit; its body is empty.
 */
#include "tool_servers.hpp"

namespace veltrane::runtime {

void shutdown_all() {}

}  // namespace veltrane::runtime
