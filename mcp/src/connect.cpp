// Connecting, listing and disconnecting tool servers.
#include <chrono>
#include <utility>

#include "veltrane/common/text.hpp"
#include "veltrane/mcp/client.hpp"
#include "veltrane/mcp/http_transport.hpp"
#include "veltrane/mcp/messages.hpp"
#include "veltrane/mcp/registry.hpp"
#include "veltrane/mcp/stdio_transport.hpp"

namespace veltrane::mcp {
namespace {

// How long a failed connect waits for the last standard-error lines of its
// killed child to be read, so that they make it into the error text.
constexpr std::chrono::milliseconds kStderrDrainGrace{1000};

// An absent value and one that trims to nothing both count as missing, so a url or command of only
// spaces is refused like none at all.
bool is_blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// The initialize result's agreed protocol version and server information.
struct InitFacts {
  std::string protocol_version;
  json server_info;
};

// Starts from the client's own kProtocolVersion and a null server info. A non-object result, or a
// protocolVersion that is not a string, keeps those defaults. serverInfo is taken whatever its
// JSON type.
InitFacts read_init_result(const json& result) {
  InitFacts facts{std::string(kProtocolVersion), json(nullptr)};
  if (result.is_object()) {
    if (auto v = result.find("protocolVersion"); v != result.end() && v->is_string()) {
      facts.protocol_version = v->get<std::string>();
    }
    if (auto info = result.find("serverInfo"); info != result.end()) facts.server_info = *info;
  }
  return facts;
}

// Registers `conn` under `id`. A record that another connect inserted
// meanwhile is replaced: its child is killed, and it is released outside the
// registry lock.
void insert(const std::string& id, Conn conn) {
  std::optional<Conn> displaced;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto [it, inserted] = reg.conns.try_emplace(id);
    // kill_child_of acts only on stdio records, so a displaced HTTP record is just dropped and its
    // session gets no DELETE.
    if (!inserted) displaced = std::move(it->second);
    it->second = std::move(conn);
  }
  if (displaced) kill_child_of(*displaced);
}

// Unlike mcp_disconnect, this drops the record without killing a child or deleting a session. An
// unknown id is ignored. The record is destroyed at return, after the lock is released.
void remove(const std::string& id) {
  std::optional<Conn> removed;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.conns.find(id);
    if (it == reg.conns.end()) return;
    removed = std::move(it->second);
    reg.conns.erase(it);
  }
}

// The order is initialize, then the initialized notification, then registration, then the tool
// listing. The record must be in the registry before refresh_tools, because that call stores the
// tool list into the record found by id.
Result<std::vector<ToolDecl>> connect_http(const std::string& id, const ConnectRequest& request) {
  if (is_blank(request.url)) return Err{messages::http_needs_url()};
  const std::string& url = *request.url;
  // take_id returns the counter and then increments it, so initialize gets id 1 and the next
  // request gets 2. The counter moves into the record so numbering continues from there.
  auto next_id = std::make_shared<IdCounter>(1);
  const json init = request_envelope(take_id(*next_id), "initialize", init_params(request.client_version));
  // initialize carries no session id and an empty protocol version, and http_rpc sends no
  // mcp-protocol-version header when the version is empty.
  auto reply = http_rpc(url, std::nullopt, "", init, kInitializeTimeoutMs);
  if (!reply) return Err{reply.error()};
  auto result = rpc_take_result(std::move(reply->message));
  if (!result) return Err{result.error()};
  InitFacts facts = read_init_result(*result);
  // This is the session id from the initialize reply's headers and may be absent. The notification
  // below reuses it, and its outcome is ignored, so a lost notification does not fail the connect.
  const std::optional<std::string> session_id = reply->session_id;
  (void)http_rpc(url, session_id, facts.protocol_version, notification("notifications/initialized"),
                 kInitializedTimeoutMs);

  Conn conn;
  conn.transport = Transport::Http;
  conn.protocol_version = std::move(facts.protocol_version);
  conn.url = url;
  conn.session_id = session_id;
  conn.server_info = std::move(facts.server_info);
  conn.pending = PendingMap::create();
  conn.next_id = std::move(next_id);
  conn.stderr_tail = std::make_shared<StderrTail>();
  insert(id, std::move(conn));

  auto tools = refresh_tools(id);
  // A failed listing takes the record out again, so no half-connected server stays under the id.
  if (!tools) {
    remove(id);  // no DELETE for the session here
    return Err{tools.error()};
  }
  return tools;
}

Result<std::vector<ToolDecl>> connect_stdio(const std::string& id, const ConnectRequest& request) {
  if (is_blank(request.command)) return Err{messages::stdio_needs_command()};
  // Absent args or env are passed as these empty ones.
  static const std::vector<std::string> kNoArgs;
  static const std::map<std::string, std::string> kNoEnv;
  auto opened = open_pipe_connection(*request.command, request.args ? *request.args : kNoArgs,
                                     request.env ? *request.env : kNoEnv);
  if (!opened) return Err{opened.error()};
  PipeConnection& pipe = *opened;

  auto result = stdio_rpc(*pipe.pending, *pipe.input, *pipe.next_id, "initialize",
                          init_params(request.client_version), kInitializeTimeoutMs);
  // When initialize fails, the process group is killed by pid, and the child handle is killed and
  // waited on. That reaps the child before its standard-error tail is read.
  if (!result) {
    (void)kill_tree(pipe.pid);
    {
      // This takes the child's mutex, the same lock kill_child_of takes before killing.
      std::lock_guard lock(pipe.child->mutex);
      pipe.child->child.kill();
      (void)pipe.child->child.wait();
    }
    // The child's group is gone, so its error pipe is closing: let the
    // reader take the last lines before they are quoted.
    pipe.stderr_tail->wait_finished(kStderrDrainGrace);
    // With an empty tail the RPC error is returned alone. Otherwise it becomes, for example,
    // "mcp_server_exited: ...; stderr: boom".
    const std::string tail = stderr_snapshot(*pipe.stderr_tail);
    if (tail.empty()) return Err{result.error()};
    return Err{messages::with_stderr(result.error(), tail)};
  }
  InitFacts facts = read_init_result(*result);
  (void)stdio_notify(*pipe.input, "notifications/initialized");

  Conn conn;
  conn.transport = Transport::Stdio;
  conn.protocol_version = std::move(facts.protocol_version);
  conn.pid = pipe.pid;
  conn.server_info = std::move(facts.server_info);
  conn.pending = pipe.pending;
  conn.next_id = pipe.next_id;
  conn.stderr_tail = pipe.stderr_tail;
  conn.child = pipe.child;
  conn.input = pipe.input;
  insert(id, std::move(conn));

  auto tools = refresh_tools(id);
  // This uses mcp_disconnect rather than remove, so the spawned child is killed as well as
  // unregistered.
  if (!tools) {
    mcp_disconnect(id);
    return Err{tools.error()};
  }
  return tools;
}

}  // namespace

// These are the initialize params: the client's protocol version, empty capabilities, and
// clientInfo with kClientName and the caller's version.
json init_params(std::string_view client_version) {
  return json{{"protocolVersion", std::string(kProtocolVersion)},
              {"capabilities", json::object()},
              {"clientInfo", json{{"name", std::string(kClientName)}, {"version", std::string(client_version)}}}};
}

// The id is trimmed, so " files " and "files" name the same server. A blank id is refused before
// anything is disconnected.
Result<std::vector<ToolDecl>> mcp_connect(const ConnectRequest& request) {
  const std::string id(text::trim(request.server_id));
  if (id.empty()) return Err{messages::bad_server_id()};

  bool registered = false;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    registered = reg.conns.count(id) > 0;
  }
  // An existing connection under the id is ended first: its child is killed or its session
  // deleted. A connect that registers between the check and the insert is handled by insert
  // replacing it.
  if (registered) mcp_disconnect(id);

  const std::string& t = request.transport;
  if (t == "stdio") return connect_stdio(id, request);
  // "sse" and "streamable-http" take the same HTTP path as "http". Any other name, including an
  // empty one, is an error.
  if (t == "http" || t == "sse" || t == "streamable-http") return connect_http(id, request);
  return Err{messages::unknown_transport(t)};
}

Result<std::vector<ToolDecl>> refresh_tools(const std::string& server_id) {
  std::vector<ToolDecl> tools;
  std::optional<std::string> cursor;
  // At most kMaxListPages pages are fetched, each passing the previous page's cursor. When the cap
  // is reached while a cursor is still outstanding, the tools gathered so far are kept.
  for (int page = 0; page < kMaxListPages; ++page) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto result = rpc_call(server_id, "tools/list", std::move(params), kListPageTimeoutMs);
    // A failed page returns the error and leaves the record's stored tools unchanged.
    if (!result) return Err{result.error()};
    cursor = parse_tools_page(*result, tools);
    if (!cursor) break;
  }
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // If the record was removed meanwhile, the list is still returned but stored nowhere.
    if (auto it = reg.conns.find(server_id); it != reg.conns.end()) it->second.tools = tools;
  }
  return tools;
}

// An unknown id does nothing. The record leaves the registry under the lock, and the kill or
// session DELETE happens after the lock is released.
void mcp_disconnect(const std::string& server_id) {
  std::optional<Conn> removed;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.conns.find(server_id);
    if (it == reg.conns.end()) return;
    removed = std::move(it->second);
    reg.conns.erase(it);
  }
  if (removed->transport == Transport::Stdio) {
    kill_child_of(*removed);
  } else if (removed->url && removed->session_id) {
    http_delete_session(*removed->url, *removed->session_id);
  }
  // Releasing the record here reaps the killed child, by its pid.
}

}  // namespace veltrane::mcp
