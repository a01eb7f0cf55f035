#include "shell.hpp"

#include <cstdio>
#include <exception>

#include <brisel/app.hpp>
#include <brisel/plugins.hpp>
#include <brisel/startup.hpp>
#include <veltrane/common/log.hpp>

#include "app_context.hpp"
#include "commands/command_table.hpp"
#include "mobile/answer_memory.hpp"
#include "mobile/open_files.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"
#include "services/host_sensor.hpp"
#include "tool_servers.hpp"

namespace veltrane::runtime {

namespace {

constexpr int kStartupFailure = 101;

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

// The extensions of the shell, in the order they are registered: shell, fs,
// store, os, dialog, notification, http.
std::vector<brisel::Extension> extensions() {
  brisel::plugins::Options options;
  options.identifier = kAppIdentifier;
  options.app_name = kProductName;
  return brisel::plugins::standard_extensions(options);
}

// Called once on the main thread when the main window exists.
Result<void> setup(brisel::AppHandle& app, std::shared_ptr<RwLocked<HostSnapshot>> host_snapshot,
                   std::shared_ptr<RwLocked<PairingState>> pairing, const StartedHook& on_started) {
  // The host sensor loop and the phone bridge run on two detached threads
  // started here, each with a copy of the application handle and its own
  // handle to the state it serves. The sensor loop starts its round-trip
  // sampler itself; a failure to start either never stops the application.
  host::start_sensor_thread(app, std::move(host_snapshot));
  mobile::start_bridge_thread(app, std::move(pairing));
  if (on_started) on_started(app);
  return ok();
}

void on_run_event(brisel::AppHandle&, brisel::RunEvent event) {
  if (event != brisel::RunEvent::Exit) return;
  log_line("runtime", "exiting: shutting down tool-server connections");
  shutdown_all();
}

}  // namespace

int run(const ContextFactory& build_context, StartedHook on_started) {
  // 1. The shared state, with a fresh pairing code and the LAN endpoint.
  std::shared_ptr<RuntimeState> state;
  try {
    state = RuntimeState::create();
  } catch (const std::exception& e) {
    fatal(std::string("cannot create the application state: ") + e.what());
    return kStartupFailure;
  }
  // 2. The setup hook's own handles.
  auto host_snapshot = state->host_snapshot;
  auto pairing = state->pairing;

  // 3.-6. The shell builder.
  brisel::Builder builder;
  for (auto& ext : extensions()) builder.extension(std::move(ext));
  builder.manage(state);
  builder.invoke_handler(invoke_handler);
  builder.setup([host_snapshot, pairing, on_started = std::move(on_started)](brisel::AppHandle& app) mutable {
    return setup(app, std::move(host_snapshot), std::move(pairing), on_started);
  });
  host_snapshot.reset();
  pairing.reset();

  // 7. The application context, on its own thread.
  auto context = brisel::build_context_on_thread(build_context);
  if (!context) {
    fatal(context.error());
    return kStartupFailure;
  }

  // 8. The shell.
  auto app = builder.build(std::move(*context));
  if (!app) {
    fatal("error while running Veltrane Runtime: " + app.error());
    return kStartupFailure;
  }

  // 9. The event loop, until the window closes.
  auto ran = app->run(on_run_event);
  if (!ran) {
    fatal("Failed to setup app: " + ran.error());
    return kStartupFailure;
  }
  return 0;
}

int program_main(const ContextFactory& build_context, StartedHook on_started) {
  // Before anything else: every process started later, the web engine's
  // included, inherits this.
  if (auto ready = brisel::prepare_process(); !ready) {
    fatal(ready.error());
    return kStartupFailure;
  }
  // The phone bridge's connections need descriptors beyond the desktop's
  // usual soft limit; a failure leaves the limit as it was.
  if (!mobile::raise_open_file_limit()) log_error("runtime", "cannot raise the limit of open files");
  // What big answers for phones hold goes back to the system once they end.
  // Before any thread of ours starts.
  if (!mobile::give_back_big_blocks()) log_error("runtime", "cannot set how the allocator gives back big blocks");
  return run(build_context, std::move(on_started));
}

}  // namespace veltrane::runtime
