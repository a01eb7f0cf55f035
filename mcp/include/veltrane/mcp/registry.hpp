#pragma once
// The process-wide registry of tool-server connections: one record per
// server id, guarded by one mutex that is held only for short steps that do
// not wait (look-ups, copies, inserts, removals), never across a request.
//
// The parts of a record that a request uses are shared, so a request in
// flight keeps them alive after its record has left the registry.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/mcp/child_input.hpp"
#include "veltrane/mcp/rpc.hpp"
#include "veltrane/mcp/stderr_tail.hpp"
#include "veltrane/mcp/stdio_transport.hpp"
#include "veltrane/mcp/tool_decl.hpp"

namespace veltrane::mcp {

enum class Transport { Stdio, Http };

// "stdio" or "http".
std::string_view transport_name(Transport transport);

// One live connection. A `Stdio` record has `child` and `input` (and `pid`)
// and no `url` or `session_id`; an `Http` record has `url` and none of the
// child's parts.
struct Conn {
  Transport transport = Transport::Stdio;
  std::vector<ToolDecl> tools;  // the last successful listing
  std::string protocol_version;
  std::optional<std::string> url;
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> pid;
  json server_info;  // null when the server gave none
  std::shared_ptr<PendingMap> pending;
  std::shared_ptr<IdCounter> next_id;
  std::shared_ptr<StderrTail> stderr_tail;
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<ChildInput> input;  // the write lock around the child's input
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Conn> conns;
};

// The registry, created on first use and never destroyed (reader threads and
// requests may still run while the program exits).
Registry& registry();

// Ends what a removed record holds: for a child-process server, SIGKILL to
// its process group and then to the child (failures ignored). Waits for
// nothing; the child is reaped when its last handle is released.
void kill_child_of(const Conn& conn);

}  // namespace veltrane::mcp
