// One request to a registered server, over whichever transport it uses.
#include <utility>

#include "veltrane/mcp/client.hpp"
#include "veltrane/mcp/http_transport.hpp"
#include "veltrane/mcp/messages.hpp"
#include "veltrane/mcp/registry.hpp"
#include "veltrane/mcp/stdio_transport.hpp"

namespace veltrane::mcp {

Result<json> rpc_call(const std::string& server_id, std::string_view method, json params, std::uint64_t timeout_ms) {
  // What the request needs, copied out; the registry is never held while it
  // waits. A disconnect meanwhile does not cancel it.
  Transport transport;
  std::shared_ptr<PendingMap> pending;
  std::shared_ptr<IdCounter> next_id;
  std::shared_ptr<ChildInput> input;
  std::optional<std::string> url, session_id;
  std::string protocol_version;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.conns.find(server_id);
    if (it == reg.conns.end()) return Err{messages::unknown_server(server_id)};
    const Conn& conn = it->second;
    transport = conn.transport;
    pending = conn.pending;
    next_id = conn.next_id;
    input = conn.input;
    url = conn.url;
    session_id = conn.session_id;
    protocol_version = conn.protocol_version;
  }

  if (transport == Transport::Stdio) {
    if (!input) return Err{messages::no_stdin()};
    return stdio_rpc(*pending, *input, *next_id, method, std::move(params), timeout_ms);
  }
  if (!url) return Err{messages::no_url()};
  const json envelope = request_envelope(take_id(*next_id), method, std::move(params));
  auto reply = http_rpc(*url, session_id, protocol_version, envelope, timeout_ms);
  if (!reply) return Err{reply.error()};
  // A session id sent back here is not kept: the connection keeps its own.
  return rpc_take_result(std::move(reply->message));
}

}  // namespace veltrane::mcp
