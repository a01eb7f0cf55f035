#pragma once
// Terminal mode stopped by SIGINT (Ctrl-C) or SIGTERM, and what the terminal
// then says.
//
// The first signal asks the run to stop. Once the run has committed its
// selection it carries the stop out itself: it cancels the downloads, waits
// for each to write what it received (at most engine::kCloseWait), says what
// was kept, and ends with 128 + the signal (130 for SIGINT, 143 for SIGTERM).
// Before the commit nothing has been downloaded, and the program ends at once
// with the same status. A second signal ends the program at once, whatever
// it is doing. A package transaction under way is not stopped: the privileged
// helper sees no signal of the terminal's, finishes it and then ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltrane::installer::headless {

// A request to stop the run, made once (by the first signal, or by a test).
// Safe from any thread.
class StopRequest {
 public:
  // Records `signal` unless a request came before, and wakes the run when it
  // listens. True when the run carries the stop out; false when it does not
  // listen yet and the caller must end the program itself.
  bool request(int signal);

  // The run carries out every request from now on; `wake` is called (on the
  // requesting thread) when one comes. Returns the signal of a request that
  // came before (the program is ending then), else 0.
  int listen(std::function<void()> wake);

  // The signal of the request, or 0 while none has come.
  int signal() const;

 private:
  mutable std::mutex mutex_;
  int signal_ = 0;
  bool listening_ = false;
  std::function<void()> wake_;
};

// Takes SIGINT and SIGTERM for `stop` for the rest of the process: both are
// blocked in the calling thread (and so in every thread it starts later) and
// handled on a thread of their own. The first is handed to `stop`; when the
// run does not listen yet, that thread says so on standard output and ends
// the program with 128 + the signal. A second ends the program at once with
// 128 + its number. Call it once, on the main thread, before any other
// thread is started. A signal the program was started to ignore stays
// ignored. False (and nothing changed) when no pipe or thread can be had; the
// signals then keep their default action.
bool watch_stop_signals(const std::shared_ptr<StopRequest>& stop);

// ---- The words -------------------------------------------------------------------

// One download that was cut short: its file, the bytes it holds and the
// file's size (0 when unknown); `stopped` false when it had not stopped
// when the wait ended.
struct KeptDownload {
  std::string file;
  std::uint64_t held = 0;
  std::uint64_t total = 0;
  bool stopped = true;
};

// A byte count in decimal units: "812 B", "4.3 kB", "40.0 kB", "1.2 MB",
// "4.3 GB".
std::string byte_text(std::uint64_t bytes);

// Said at once when the run starts to stop.
// "  Stopping — the downloads keep what they received. Press Ctrl-C again to
// quit at once.\n"
std::string stopping_line();

// Said when the program stops before the commit.
// "\n  Interrupted before the install started.\n"
std::string interrupted_before_install();

// Said last: "  Interrupted after {m}m {ss}s — kept for the next run to
// resume:\n" and one line "    {file}  {held} of {total}\n" per download
// (", not stopped in time" added to one that had not stopped), or
// "  Interrupted after {m}m {ss}s; no download was cut short.\n". Files are
// shown printable.
std::string interrupted_summary(std::uint64_t seconds, const std::vector<KeptDownload>& kept);

}  // namespace veltrane::installer::headless
