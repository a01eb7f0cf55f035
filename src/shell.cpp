#include "shell.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <brisel/app.hpp>
#include <brisel/plugins.hpp>
#include <veltrane/common/log.hpp>
#include <veltrane/common/sys_error.hpp>

#include "app_context.hpp"
#include "commands/command_table.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"
#include "services/host_sensor.hpp"
#include "tool_servers.hpp"

namespace veltrane::runtime {

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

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

struct ContextJob {
  const ContextFactory* factory = nullptr;
  std::optional<brisel::Context> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Named from inside, before any work: a name set by the creator could
  // arrive after the factory has started. Thread names are cut to 15 bytes.
  pthread_setname_np(pthread_self(), std::string("generated brisel context creation").substr(0, 15).c_str());
  try {
    job->context = (*job->factory)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
// Ends the process on failure, as start-up cannot go on without it.
std::optional<brisel::Context> build_context_on_thread(const ContextFactory& factory, int& exit_code) {
  ContextJob job{&factory, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    fatal("unable to create thread with 8MiB stack: " + sys_error_text(err));
    exit_code = kStartupFailure;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated Brisel `Context` panicked during creation\n", stderr);
    std::fflush(stderr);
    exit_code = kStartupFailure;
    return std::nullopt;
  }
  return std::move(job.context);
}

// Called once on the main thread when the main window exists.
Result<void> setup(brisel::AppHandle& app, std::shared_ptr<RwLocked<HostSnapshot>> host_snapshot,
                   std::shared_ptr<RwLocked<PairingState>> pairing) {
  // The host sensor loop and the phone bridge run on two detached threads
  // started here, each with a copy of the application handle and its own
  // handle to the state it serves. The sensor loop starts its round-trip
  // sampler itself; a failure to start either never stops the application.
  host::start_sensor_thread(app, std::move(host_snapshot));
  mobile::start_bridge_thread(app, std::move(pairing));
  return ok();
}

void on_run_event(brisel::AppHandle&, brisel::RunEvent event) {
  if (event != brisel::RunEvent::Exit) return;
  log_line("runtime", "exiting: shutting down tool-server connections");
  shutdown_all();
}

}  // namespace

int run(const ContextFactory& build_context) {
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
  builder.setup([host_snapshot, pairing](brisel::AppHandle& app) mutable {
    return setup(app, std::move(host_snapshot), std::move(pairing));
  });
  host_snapshot.reset();
  pairing.reset();

  // 7. The application context, on its own thread.
  int exit_code = 0;
  auto context = build_context_on_thread(build_context, exit_code);
  if (!context) return exit_code;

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

int program_main(const ContextFactory& build_context) {
  // Before anything else: every process started later, the web engine's
  // included, inherits this. A value already set, even empty, is kept.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    fatal("failed to set environment variable WEBKIT_DISABLE_DMABUF_RENDERER to 1: " +
          sys_error_text(errno));
    return kStartupFailure;
  }
  // A peer that hangs up must not kill the process through a write; children
  // get the default disposition back from the spawn wrapper.
  std::signal(SIGPIPE, SIG_IGN);
  return run(build_context);
}

}  // namespace veltrane::runtime
