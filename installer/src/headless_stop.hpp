#pragma once
// The installer stopped by SIGINT (Ctrl-C), SIGTERM (a logout, a session
// manager, `kill`) or SIGHUP (its terminal closed), and what the terminal
// then says.
//
// The first signal asks the run to stop. In terminal mode, once the run has
// committed its selection, it carries the stop out itself: the downloads are
// cancelled at once from the thread that hands the signal over (the cancel
// wakes a transfer that waits on a server sending nothing), each writes what
// it received (that thread waits for it, at most engine::kCloseWait), the
// terminal is told what was kept, and the program ends with 128 + the
// signal (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP). Before the
// commit nothing has been downloaded, and the program ends at once with the
// same status, its words to the terminal waited for at most kWordsWait. In
// window mode the first signal closes the window as its ✕ does.
//
// A second signal quits at once only when it comes a moment
// (kSecondSignalGap) after the first: a person pressing Ctrl-C again (see
// second_signal_quits). The quit still keeps what the downloads received: it
// waits until they have written it, at most kQuitWait. One that comes with
// the first (GNU timeout sends its signal to the program and again to its
// process group; a closing terminal's shell passes its hang-up on to its
// jobs) changes nothing, and a hang-up, or a SIGTERM after one (a logout),
// never ends the program at once: nobody pressed anything. Whatever happens,
// the program ends `deadline` after the first signal: a watchdog thread of
// its own, armed by the signal handler itself, ends it, whatever blocks (an
// output that takes nothing, a stuck thread). A package transaction under
// way is not stopped: the privileged helper sees no signal of the
// terminal's, finishes it and then ends.
//
// The signals are never blocked: the handler may run on any thread and only
// sets atomics and writes to pipes, so every process the program or a
// library of it starts has the default signal mask.
#include <chrono>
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
  // requesting thread) when one comes, and must not wait. `settle` waits
  // until what the stop keeps is kept (the cancelled downloads have written
  // what they received); the signal's thread calls it after `wake`. Returns
  // the signal of a request that came before (the program is ending then),
  // else 0.
  int listen(std::function<void()> wake, std::function<void()> settle = {});

  // Runs the `settle` given to listen, if any, on the calling thread.
  void settle();

  // The signal of the request, or 0 while none has come.
  int signal() const;

 private:
  mutable std::mutex mutex_;
  int signal_ = 0;
  bool listening_ = false;
  std::function<void()> wake_;
  std::function<void()> settle_;
};

// How long after the first signal a second one counts as a new request to
// quit at once.
inline constexpr std::chrono::milliseconds kSecondSignalGap{500};

// The longest a quit waits for the cancelled downloads to write what they
// received (they write at once, being woken by the cancel).
inline constexpr std::chrono::milliseconds kQuitWait{2'000};

// The longest the words of a stop before the commit are waited for: an
// output that takes nothing does not hold the program's end up.
inline constexpr std::chrono::milliseconds kWordsWait{1'000};

// Whether a second stop signal `sig`, `since_first` after the first one
// (`first`), ends the program at once: at least kSecondSignalGap later, a
// Ctrl-C (SIGINT, the key a person presses), or a SIGTERM after a SIGTERM
// (`kill` run again). A SIGTERM after a hang-up is a logout going on, and a
// hang-up is nobody's request: neither ends the program at once.
bool second_signal_quits(int first, int sig, std::chrono::nanoseconds since_first);

// What watch_stop_signals does besides handing the first signal over.
struct StopSignals {
  // Said on standard output when the first signal comes before the run
  // listens (the program then ends with 128 + the signal).
  std::string unheard_words;
  // The program ends with 128 + the first signal this long after it,
  // whatever it is doing; zero: never.
  std::chrono::milliseconds deadline{0};
};

// Takes SIGINT, SIGTERM and SIGHUP for `stop` for the rest of the process:
// a handler (on whichever thread the signal meets) passes the first to a
// thread of its own, which hands it to `stop` and then runs stop's settle;
// when the run does not listen yet, that thread says `how.unheard_words`
// and ends the program with 128 + the signal. A second one quits when
// second_signal_quits says so (after the settle, or kQuitWait). The watchdog
// ends the program `how.deadline` after the first. Call it once, before any
// other thread is started. A signal the program was started to ignore stays
// ignored. False when no pipe or thread can be had; the signals then keep
// their default action.
bool watch_stop_signals(const std::shared_ptr<StopRequest>& stop, StopSignals how = {});

// The time after the first signal at which a stopped program ends anyway:
// the wait for the downloads and ten seconds for the rest.
inline constexpr std::chrono::milliseconds kStopDeadline{15'000};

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
