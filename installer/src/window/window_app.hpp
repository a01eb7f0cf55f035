#pragma once
// Window mode: the installer's page in one frameless window on the
// framework, driving the engine through the window commands.
#include <functional>
#include <memory>
#include <vector>

#include <brisel/app.hpp>
#include <brisel/startup.hpp>

#include "stop.hpp"

namespace veltrane::installer::window {

// The status of a window that could not be made.
inline constexpr int kNoWindow = 101;

// Runs the window until it closes. In order: the built-in manifest and the
// installer name; the application (the framework's built-in command sets,
// the dialog extension, the command handler, the set-up hook and the close
// hook); the context from `factory`, on a thread of its own with an 8 MiB
// stack; then the framework until the last window has closed; then, with the
// window gone, the wait (at most engine::kCloseWait) for the cancelled
// downloads to write what they received, and, on standard error, what goes
// on in the background (stop::background_words). Returns 0 after a normal
// close, 101 when the context or the framework cannot start (with one line
// on standard error).
int run_window(const brisel::ContextFactory& factory);

// Seams of run_window for tests and benchmarks; the program sets none.
struct ProbeHooks {
  // Registered after the dialog extension (a probe's own page script).
  std::vector<brisel::Extension> extensions;
  // Asked for the names the window commands do not know.
  brisel::InvokeHandler extra_commands;
  // Called on the main thread right after the set-up hook.
  std::function<void(brisel::AppHandle&)> after_setup;
  // Write the page's console messages to standard output.
  bool console_to_stdout = false;
};

// The same; with `stop`, the window is the face that carries its stops out
// once the engine exists (stop::carry_out): a stop closes the window as its
// ✕ does, and run_window returns 128 + the signal.
int run_window(const brisel::ContextFactory& factory, const ProbeHooks& hooks,
               std::shared_ptr<stop::StopRequest> stop = nullptr);

}  // namespace veltrane::installer::window
