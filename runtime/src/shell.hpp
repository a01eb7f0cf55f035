#pragma once
// Start-up of the desktop program: the shared state, the shell with its
// extensions, command table and setup hook, the application context (built on
// a thread of its own), the event loop, and the tidy-up at exit.
#include <functional>

#include <brisel/app.hpp>
#include <brisel/startup.hpp>

namespace veltrane::runtime {

using ContextFactory = brisel::ContextFactory;

// Called once on the main thread at the end of the set-up hook, after the
// host sensor and the phone bridge threads have been started, with the
// application handle (whose managed state holds the `RuntimeState`). The
// program passes none; test programs read the start-up state through it.
using StartedHook = std::function<void(brisel::AppHandle&)>;

// The whole program after `main`: fixes the process environment (the web
// engine's DMA-BUF renderer off unless the variable is already set; SIGPIPE
// ignored), then `run`. Returns the exit status; the caller leaves with
// `_exit` so that no static destructor runs under the background threads.
int program_main(const ContextFactory& build_context, StartedHook on_started = {});

// Runs the program until its window closes. Returns the process's exit
// status: 0 after a normal exit, 101 when the context or the shell cannot be
// built (with the message on standard error). Call on the main thread.
int run(const ContextFactory& build_context, StartedHook on_started = {});

}  // namespace veltrane::runtime
