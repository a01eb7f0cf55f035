// Tool calls, status and shutdown of the tool-server client.
#include <utility>

#include "veltrane/mcp/client.hpp"
#include "veltrane/mcp/registry.hpp"

namespace veltrane::mcp {

Result<json> mcp_call_tool(const std::string& server_id, const std::string& name, json arguments) {
  if (arguments.is_null()) arguments = json::object();
  json params = json::object();
  params["name"] = name;
  params["arguments"] = std::move(arguments);
  return rpc_call(server_id, "tools/call", std::move(params), kCallToolTimeoutMs);
}

json mcp_status() {
  json servers = json::array();
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [id, conn] : reg.conns) {
    bool alive = conn.transport == Transport::Http;
    if (conn.transport == Transport::Stdio && conn.child) {
      // Asked without reaping: the child's pid, and so its process group,
      // stay reserved until the record is released.
      std::lock_guard child_lock(conn.child->mutex);
      auto exited = conn.child->child.check_exited();
      alive = exited && !*exited;
    }
    json tools = json::array();
    for (const auto& tool : conn.tools) tools.push_back(tool.name);
    json tail = json::array();
    if (conn.stderr_tail) {
      for (auto& line : conn.stderr_tail->lines()) tail.push_back(std::move(line));
    }
    json entry = json::object();
    entry["server_id"] = id;
    entry["transport"] = std::string(transport_name(conn.transport));
    entry["pid"] = conn.pid ? json(*conn.pid) : json(nullptr);
    entry["alive"] = alive;
    entry["url"] = conn.url ? json(*conn.url) : json(nullptr);
    entry["protocol"] = conn.protocol_version;
    entry["server_info"] = conn.server_info;
    entry["tools"] = std::move(tools);
    entry["stderr_tail"] = std::move(tail);
    servers.push_back(std::move(entry));
  }
  return json{{"servers", std::move(servers)}};
}

void shutdown_all() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto taken = std::move(reg.conns);
  reg.conns.clear();
  for (const auto& [id, conn] : taken) kill_child_of(conn);
  // Releasing the records reaps the killed children by their pids; HTTP
  // sessions are dropped without a request.
  taken.clear();
}

}  // namespace veltrane::mcp
