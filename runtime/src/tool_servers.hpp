#pragma once
// The tool-server connections the application keeps, as far as its exit
// needs them.
namespace veltrane::runtime {

// Drops every tool-server connection and kills every child-process server
// with its process group; HTTP sessions are dropped without a request.
// Never fails. Called once, on the application's exit event.
void shutdown_all();

}  // namespace veltrane::runtime
