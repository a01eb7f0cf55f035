/*
 * Builds the client's error texts. Most begin with a fixed tag such as mcp_timeout or
 * mcp_rpc_error, followed by a colon and the detail. Fixed texts are returned whole, and texts
 * with variable parts are joined by cat.
 */
#include "veltrane/mcp/messages.hpp"

namespace veltrane::mcp::messages {
namespace {

// Concatenates the parts in order with no separator; an empty list gives "".
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

std::string bad_server_id() { return "mcp_bad_server_id: server_id must be non-empty"; }

std::string unknown_transport(std::string_view transport) {
  return cat({"mcp_unknown_transport:", transport, ": use 'stdio' or 'http'"});
}

std::string http_needs_url() { return "mcp_http_needs_url: transport 'http'/'sse' requires a url"; }

std::string stdio_needs_command() { return "mcp_stdio_needs_command: transport 'stdio' requires a command"; }

// For example, ("srv", "No such file") gives "mcp_spawn_failed:srv: No such file".
std::string spawn_failed(std::string_view command, std::string_view error) {
  return cat({"mcp_spawn_failed:", command, ": ", error});
}

std::string no_stdin_pipe() { return "mcp_no_stdin_pipe"; }
std::string no_stdout_pipe() { return "mcp_no_stdout_pipe"; }

// For example, error "mcp_rpc_error:7: bad" with tail "boom" gives "mcp_rpc_error:7: bad; stderr:
// boom".
std::string with_stderr(std::string_view error, std::string_view tail) { return cat({error, "; stderr: ", tail}); }

std::string unknown_server(std::string_view server_id) { return cat({"mcp_unknown_server:", server_id}); }

std::string no_stdin() { return "mcp_no_stdin"; }
std::string no_url() { return "mcp_no_url"; }

std::string write_failed(std::string_view error) { return cat({"mcp_write_failed:", error}); }

std::string server_exited() { return "mcp_server_exited: the MCP server closed its pipe before replying"; }

// For example, ("tools/list", 5000) gives "mcp_timeout: no reply to tools/list within 5000 ms".
std::string pipe_timeout(std::string_view method, std::uint64_t ms) {
  return cat({"mcp_timeout: no reply to ", method, " within ", std::to_string(ms), " ms"});
}

std::string rpc_error(std::int64_t code, std::string_view message) {
  return cat({"mcp_rpc_error:", std::to_string(code), ": ", message});
}

// Unlike most texts here, this one has no mcp_ tag.
std::string killpg_failed(std::uint32_t pid, std::string_view error) {
  return cat({"killpg(", std::to_string(pid), "): ", error});
}

std::string client_does_not_support(std::string_view method) {
  return cat({"client does not support ", method});
}

}  // namespace veltrane::mcp::messages
