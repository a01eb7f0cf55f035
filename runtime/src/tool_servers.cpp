/*
 * Passes the application's exit tidy-up on to the tool-server client library.
 */
#include "tool_servers.hpp"

#include "veltrane/mcp/client.hpp"

namespace veltrane::runtime {

void shutdown_all() { mcp::shutdown_all(); }

}  // namespace veltrane::runtime
