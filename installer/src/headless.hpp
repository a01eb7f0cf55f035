#pragma once
// Terminal mode: the installer without a window (over SSH, on a machine
// without a display, or when asked with --headless or --list). It builds the
// same engine as the window, prints the machine profile, lists or asks about
// the components, commits the selection, stores provider keys and the first
// mission given on the command line, redraws a progress block until the
// install has finished, and prints a one-line summary. SIGINT, SIGTERM or
// SIGHUP stops it, keeping what the downloads received (stop.hpp, with the
// terminal's words in headless_stop.hpp).
//
// Threads: the run itself is the main thread; the engine's tasks (downloads,
// worker, tick, mission) run on threads of their own and reach the terminal
// only through the TerminalSink, whose queued lines the main thread prints
// at its next redraw, so they never tear the progress block.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stop.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/selection/boot.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/manifest/manifest.hpp"
#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer::headless {

// What terminal mode needs of its terminal: whether standard input and
// output are terminals, output, and line reads.
class Console {
 public:
  virtual ~Console() = default;
  virtual bool output_is_terminal() = 0;
  virtual bool input_is_terminal() = 0;
  virtual void out(std::string_view text) = 0;  // standard output
  virtual void err(std::string_view text) = 0;  // standard error
  virtual void flush() = 0;                     // standard output; errors ignored
  // One line without its line feed; nothing when the read fails or the
  // input has ended.
  virtual std::optional<std::string> read_line() = 0;
};

// The process's own standard streams (isatty, stdout, stderr, stdin).
std::unique_ptr<Console> process_console();

// The terminal's event sink: log lines are formatted and queued for the main
// thread; the "all-done" milestone records the outcome. Every other event is
// dropped. Safe from any thread; emit never throws.
//
// How the run ended is decided once, by what comes first: the install's end
// ("all-done") or a stop (interrupt). The stop is told before it cancels
// anything, so an "all-done" that a cancelled download brings about always
// comes after it and changes nothing: that run reads as stopped.
class TerminalSink : public EventSink {
 public:
  enum class Outcome { unset, ok, failed, stopped };

  void emit(std::string_view name, const json& payload) noexcept override;

  // Queues one printed line.
  void queue_line(std::string line);
  // Records the install's outcome (the "all-done" milestone's `ok`), unless
  // the run has ended already.
  void record_outcome(bool ok);

  // Takes the queued lines, leaving none.
  std::vector<std::string> take_lines();
  Outcome outcome() const;

  // Waits until the outcome is set (the install ended, or the run was
  // stopped) or `limit` has passed; returns the outcome then (unset when
  // the limit passed first).
  Outcome wait_outcome(std::chrono::milliseconds limit) const;
  // The run is stopped: unless the install has ended already, the outcome
  // is `stopped`, whatever the install announces later, and wait_outcome
  // returns at once.
  void interrupt();

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  mutable std::mutex outcome_mutex_;
  mutable std::condition_variable outcome_set_;
  Outcome outcome_ = Outcome::unset;
};

// Applies one engine event to the sink (the sink's emit).
void print_event(TerminalSink& sink, std::string_view name, const json& payload);

// Everything a run takes besides its arguments. The defaults are the
// program's; tests shorten the periods and give their own manifest, payload,
// machine facts and engine wiring.
struct RunOptions {
  // The pause before each redraw on a terminal, and when the output is not
  // one (only log lines are printed then).
  std::chrono::milliseconds redraw_terminal{250};
  std::chrono::milliseconds redraw_piped{2'000};
  // The wait for a first mission still being posted at the end: at most
  // `mission_waits` pauses of `mission_wait_step`.
  std::chrono::milliseconds mission_wait_step{500};
  int mission_waits = 60;
  // The manifest to install from; nothing: the built-in one.
  std::optional<Manifest> manifest;
  // The payload; nothing: the one found for the running program.
  std::optional<Payload> payload;
  EngineOptions engine;
  engine::BootProbes probes;
  // Called with the engine as soon as it is built (tests).
  std::function<void(const std::shared_ptr<Engine>&)> on_engine;
  // Where a stop of the run comes from (SIGINT, SIGTERM and SIGHUP for the
  // program); nothing: the run is never stopped.
  std::shared_ptr<stop::StopRequest> stop;
  // How long a stopped run waits for its downloads to write what they
  // received.
  std::chrono::milliseconds close_wait = engine::kCloseWait;
};

// The whole terminal installer over `args` (the program's path first), on
// the calling thread; returns the exit code: 0 (listed, or installed without
// errors), 1 (commit refused), 2 (finished with errors), or 128 + the signal
// when it was stopped. A stop that comes after the commit cancels the
// downloads, waits for each to write what it received (at most
// `close_wait`), and ends with the list of what was kept; one that came
// before returns at once without a word (whoever asked ends the program).
int run_headless(const std::vector<std::string>& args, Console& console,
                 const RunOptions& options = {});

// run_headless with the process's own streams and the program's defaults;
// SIGINT, SIGTERM and SIGHUP stop it (stop::watch_signals, the terminal's
// face).
int run_headless_blocking(const std::vector<std::string>& args);

}  // namespace veltrane::installer::headless
