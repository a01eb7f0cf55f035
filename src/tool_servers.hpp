#pragma once
// The tool-server connections the application keeps, as far as start-up and
// exit need them.
namespace veltrane::runtime {

// Drops every tool-server connection and kills every child-process server
// with its process group. Never fails. This build keeps no connections yet,
// so there is nothing to drop.
void shutdown_all();

}  // namespace veltrane::runtime
