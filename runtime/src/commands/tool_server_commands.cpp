/*
 * Turns page calls into calls on the tool-server client. Each body reads its arguments and answers
 * the first argument error. It then calls the matching `mcp` function and relays its value or
 * error text unchanged.
 */
#include "commands/tool_server_commands.hpp"

#include <string>
#include <utility>

#include "app_version.hpp"
#include <brisel/args.hpp>
#include "veltrane/mcp/client.hpp"

namespace veltrane::runtime {

using brisel::ArgReader;

Answer mcp_connect_command(Call& c) {
  ArgReader r(c.invoke);
  mcp::ConnectRequest request;
  request.server_id = r.string("serverId");
  request.transport = r.string("transport");
  request.command = r.opt_string("command");
  request.args = r.opt_strings("args");
  request.env = r.opt_string_map("env");
  request.url = r.opt_string("url");
  if (!r.ok()) return Err{r.error()};
  // Set after the argument check from kAppVersion; the page cannot supply it.
  request.client_version = std::string(kAppVersion);
  auto tools = mcp::mcp_connect(request);
  if (!tools) return Err{tools.error()};
  return mcp::to_json(*tools);
}

Answer mcp_list_tools_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string id = r.string("serverId");
  if (!r.ok()) return Err{r.error()};
  auto tools = mcp::mcp_list_tools(id);
  if (!tools) return Err{tools.error()};
  return mcp::to_json(*tools);
}

Answer mcp_call_tool_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string id = r.string("serverId");
  const std::string name = r.string("name");
  brisel::json arguments = r.any("arguments");
  if (!r.ok()) return Err{r.error()};
  // The page's arguments pass through `to_sorted` before the call, and the tool's result is
  // answered as it comes back.
  auto result = mcp::mcp_call_tool(id, name, to_sorted(arguments));
  if (!result) return Err{result.error()};
  return ordered_json(std::move(*result));
}

Answer mcp_disconnect_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string id = r.string("serverId");
  if (!r.ok()) return Err{r.error()};
  mcp::mcp_disconnect(id);
  // Answers null once `mcp_disconnect` returns, for any id given.
  return ordered_json(nullptr);
}

Answer mcp_status_command(Call&) { return ordered_json(mcp::mcp_status()); }

}  // namespace veltrane::runtime
