/*
 * Holds the process-wide connection registry and ends the child process of a stdio record.
 */
#include "veltrane/mcp/registry.hpp"

namespace veltrane::mcp {

std::string_view transport_name(Transport transport) {
  return transport == Transport::Stdio ? "stdio" : "http";
}

Registry& registry() {
  // Created on first use and never deleted.
  static auto* const instance = new Registry();
  return *instance;
}

// HTTP records are ignored. For stdio, whichever of pid and child handle is present gets killed.
void kill_child_of(const Conn& conn) {
  if (conn.transport != Transport::Stdio) return;
  if (conn.pid) (void)kill_tree(*conn.pid);
  if (conn.child) {
    std::lock_guard lock(conn.child->mutex);
    conn.child->child.kill();
  }
}

}  // namespace veltrane::mcp
