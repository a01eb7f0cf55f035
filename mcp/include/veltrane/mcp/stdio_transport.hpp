#pragma once
// The pipe transport: a tool server started as a child process that speaks
// newline-delimited JSON-RPC on its standard input and output, while its
// standard error is kept as a short tail of lines.
//
// The child runs in a process group of its own with all three standard
// streams on pipes that no other child inherits. Two detached threads serve
// each child: the stdout reader routes replies to their waiting requests and
// answers the server's own requests; the stderr reader always drains the
// error stream into the tail, so a chatty server never blocks on it. Both
// sleep while their pipe is quiet and nothing waits for a reply.
// Neither thread reaps the child: that is the `Child` handle's job, by pid.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/mcp/child_input.hpp"
#include "veltrane/mcp/rpc.hpp"
#include "veltrane/mcp/stderr_tail.hpp"

namespace veltrane::mcp {

// The child's handle behind its own mutex, held for one short step at a time
// (a kill, an exit check). Releasing the last reference to a child that still
// runs kills its group and reaps it.
struct ChildProcess {
  std::mutex mutex;
  process::Child child;
};

// Starts `command` (looked up on PATH) with `args`, the application's
// environment plus `env`, its own process group and three pipes. The error is
// "mcp_spawn_failed:{command}: {error}".
Result<process::Child> spawn_stdio(const std::string& command, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env);

// Starts the stdout reader on the child's output pipe (detached), after
// opening the doorbell of `pending`. While a request waits, the reader checks
// the pipe for a short bounded time before it sleeps (see `kReplySpin`).
void spawn_stdout_reader(UniqueFd out, std::shared_ptr<ChildInput> input, std::shared_ptr<PendingMap> pending);
// Starts the stderr reader on the child's error pipe (detached).
void spawn_stderr_reader(UniqueFd err, std::shared_ptr<StderrTail> tail);

// Handles one parsed message from the server: a reply goes to its waiting
// request; a request ("ping" or anything else) is answered on `input`; the
// rest is dropped.
void route_incoming(json message, ChildInput& input, PendingMap& pending);

// One request over the pipes, waiting at most `timeout_ms` after the write.
// Answers the reply's result (through `rpc_take_result`) or one of the texts
// "mcp_write_failed:{error}", "mcp_server_exited: …",
// "mcp_timeout: no reply to {method} within {ms} ms".
Result<json> stdio_rpc(PendingMap& pending, ChildInput& input, IdCounter& next_id, std::string_view method,
                       json params, std::uint64_t timeout_ms);

// Writes the notification {"jsonrpc":"2.0","method":…}; waits for nothing.
Result<void> stdio_notify(ChildInput& input, std::string_view method);

// The newest 8 standard-error lines joined with " | ".
std::string stderr_snapshot(const StderrTail& tail);

// SIGKILL to the process group `pid`; a group already gone is success, any
// other failure "killpg({pid}): {error}".
Result<void> kill_tree(std::uint32_t pid);

// Everything of one opened pipe connection, readers started.
struct PipeConnection {
  std::shared_ptr<ChildProcess> child;
  std::uint32_t pid = 0;
  std::shared_ptr<ChildInput> input;
  std::shared_ptr<PendingMap> pending;
  std::shared_ptr<StderrTail> stderr_tail;
  std::shared_ptr<IdCounter> next_id;
};

// Spawns the child and starts its readers. Errors: the spawn error,
// "mcp_no_stdin_pipe", "mcp_no_stdout_pipe" (the child is then killed).
Result<PipeConnection> open_pipe_connection(const std::string& command, const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env);

}  // namespace veltrane::mcp
