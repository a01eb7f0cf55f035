#pragma once
// The tool-server client's operations: connect a server (over pipes to a
// child process or over HTTP), send it requests, list and call its tools,
// report the status of every connection, disconnect one, and end them all at
// exit. Every operation may be called from any thread; the blocking ones
// (connect, list, call, disconnect) wait on their own thread with no lock
// held.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/mcp/tool_decl.hpp"

namespace veltrane::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "veltrane-runtime";

inline constexpr std::uint64_t kInitializeTimeoutMs = 30'000;
inline constexpr std::uint64_t kInitializedTimeoutMs = 10'000;
inline constexpr std::uint64_t kListPageTimeoutMs = 30'000;
inline constexpr std::uint64_t kCallToolTimeoutMs = 120'000;
inline constexpr int kMaxListPages = 8;

// {"capabilities":{},"clientInfo":{"name":"veltrane-runtime","version":…},
//  "protocolVersion":"2025-06-18"}
json init_params(std::string_view client_version);

struct ConnectRequest {
  std::string server_id;  // trimmed by the connect
  std::string transport;  // "stdio"; "http", "sse" or "streamable-http"
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> url;
  std::string client_version;  // the application's version, for initialize
};

// Ends a connection registered under the id, starts the new one, runs the
// initialize handshake, registers it and answers its first tool listing.
Result<std::vector<ToolDecl>> mcp_connect(const ConnectRequest& request);

// Reads "tools/list" page by page (at most 8 pages, 30 s each) and stores
// the list in the registry. The id is used exactly as given.
Result<std::vector<ToolDecl>> refresh_tools(const std::string& server_id);
inline Result<std::vector<ToolDecl>> mcp_list_tools(const std::string& server_id) {
  return refresh_tools(server_id);
}

// Sends one request to the registered server and answers its result.
Result<json> rpc_call(const std::string& server_id, std::string_view method, json params, std::uint64_t timeout_ms);

// "tools/call" with {"name","arguments"} (null arguments become {}), 120 s.
Result<json> mcp_call_tool(const std::string& server_id, const std::string& name, json arguments);

// Removes the connection; kills a child-process server's group and child,
// or sends the session DELETE of an HTTP server that has a session id.
// Always succeeds, also for an id that is not registered.
void mcp_disconnect(const std::string& server_id);

// {"servers":[{"alive","pid","protocol","server_id","server_info",
// "stderr_tail","tools","transport","url"}, …]}; never waits on a server.
json mcp_status();

// Empties the registry: kills every child-process server with its process
// group; HTTP sessions are dropped without a request. For the program's exit.
void shutdown_all();

}  // namespace veltrane::mcp
