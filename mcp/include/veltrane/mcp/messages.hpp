#pragma once
// Every exact error text of the tool-server client's connection, request,
// pipe-transport and command layers. No other file of the client spells one
// (the HTTP transport keeps the texts of its own exchanges).
//
// Codes are snake case and begin with "mcp_"; a sentence follows ": ", a value
// follows the colon directly.
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane::mcp::messages {

// "mcp_bad_server_id: server_id must be non-empty"
std::string bad_server_id();
// "mcp_unknown_transport:{transport}: use 'stdio' or 'http'"
std::string unknown_transport(std::string_view transport);
// "mcp_http_needs_url: transport 'http'/'sse' requires a url"
std::string http_needs_url();
// "mcp_stdio_needs_command: transport 'stdio' requires a command"
std::string stdio_needs_command();
// "mcp_spawn_failed:{command}: {error}"
std::string spawn_failed(std::string_view command, std::string_view error);
// "mcp_no_stdin_pipe", "mcp_no_stdout_pipe"
std::string no_stdin_pipe();
std::string no_stdout_pipe();
// "{error}; stderr: {tail}"
std::string with_stderr(std::string_view error, std::string_view tail);

// "mcp_unknown_server:{server_id}"
std::string unknown_server(std::string_view server_id);
// "mcp_no_stdin", "mcp_no_url"
std::string no_stdin();
std::string no_url();
// "mcp_write_failed:{error}"
std::string write_failed(std::string_view error);
// "mcp_server_exited: the MCP server closed its pipe before replying"
std::string server_exited();
// "mcp_timeout: no reply to {method} within {ms} ms"
std::string pipe_timeout(std::string_view method, std::uint64_t ms);
// "mcp_rpc_error:{code}: {message}"
std::string rpc_error(std::int64_t code, std::string_view message);
// The message of an error reply without a text "message".
inline constexpr std::string_view kUnknownRpcError = "unknown error";

// "killpg({pid}): {error}"
std::string killpg_failed(std::uint32_t pid, std::string_view error);

// The message of the error answered to a server request other than "ping":
// "client does not support {method}"
std::string client_does_not_support(std::string_view method);

}  // namespace veltrane::mcp::messages
