#pragma once
// Command bodies of the tool-server client: connect, list, call, disconnect
// and status. The client itself, with its registry, is the `mcp` library.
#include "commands/call.hpp"

namespace veltrane::runtime {

// rt_mcp_connect: connects (or replaces) the server and answers its tools.
Answer mcp_connect_command(Call& c);
// rt_mcp_list_tools: lists the tools again.
Answer mcp_list_tools_command(Call& c);
// rt_mcp_call_tool: calls one tool with its arguments.
Answer mcp_call_tool_command(Call& c);
// rt_mcp_disconnect: drops the connection; answers null.
Answer mcp_disconnect_command(Call& c);
// rt_mcp_status: every connection's status, at once.
Answer mcp_status_command(Call& c);

}  // namespace veltrane::runtime
