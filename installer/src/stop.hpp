#pragma once
// The installer's stop, one mechanism for both faces of the program (the
// terminal, headless.hpp, and the window, window/window_app.hpp), each of
// which says which it is (Face): SIGINT (Ctrl-C), SIGTERM (a logout, a
// session manager, `kill`) or SIGHUP (its terminal closed).
//
// The first signal asks the face to stop. Once a face carries stops out
// (carry_out: the terminal after its commit, the window once its engine
// exists), the thread that hands the signal over tells the face first (the
// terminal's run is stopped from then on and says what it kept, whatever
// the cancel brings about; the window closes as after a click of its ✕),
// then cancels the downloads at once (the cancel wakes a transfer that
// waits on a server sending nothing), and waits until each has written what
// it received (at most engine::kCloseWait). The program then ends with 128 +
// the signal (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP). Before that
// nothing has been downloaded, and the program ends at once with the same
// status, the terminal's last words waited for at most kWordsWait.
//
// A second signal quits at once only when it comes a moment
// (kSecondSignalGap) after the first: a person pressing Ctrl-C again (see
// second_signal_quits). The quit still keeps what the downloads received: it
// waits until they have written it, at most kQuitWait. One that comes with
// the first (GNU timeout sends its signal to the program and again to its
// process group; a closing terminal's shell passes its hang-up on to its
// jobs) changes nothing, and a hang-up, or a SIGTERM after one (a logout),
// never ends the program at once: nobody pressed anything. Whatever happens,
// the program ends kStopDeadline after the first signal: a watchdog thread
// of its own, armed by the signal handler itself, ends it, whatever blocks
// (an output or a display that takes nothing, a stuck thread). A package
// transaction under way is not stopped: the privileged helper sees no
// signal of the program's, finishes it and then ends (background_words).
//
// The signals are never blocked: the handler may run on any thread and only
// sets atomics and writes to pipes, so every process the program or a
// library of it starts has the default signal mask.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::stop {

// Which face of the program takes the stop.
enum class Face { terminal, window };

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

// The time after the first signal at which a stopped program ends anyway:
// the wait for the downloads and ten seconds for the rest.
inline constexpr std::chrono::milliseconds kStopDeadline{15'000};

// Takes SIGINT, SIGTERM and SIGHUP for `stop` for the rest of the process,
// for `face`: a handler (on whichever thread the signal meets) passes the
// first to a thread of its own, which hands it to `stop` and then runs its
// settle; when no face carries stops out yet, that thread says the face's
// words (the terminal's interrupted_before_install, none for the window)
// and ends the program with 128 + the signal. A second one quits when
// second_signal_quits says so (after the settle, or kQuitWait). The
// watchdog ends the program kStopDeadline after the first. Call it once,
// before any other thread is started. A signal the program was started to
// ignore stays ignored. False when no pipe or thread can be had; the
// signals then keep their default action.
bool watch_signals(const std::shared_ptr<StopRequest>& stop, Face face);

// `engine` carries out every stop from now on: on a request, from the
// requesting thread, `tell_face` is called (it must not wait), and only
// then is every download cancelled (engine::begin_close, which wakes the
// stalled ones): the face knows of the stop before anything the cancel
// ends (a download, and the install with it) can reach it. The signal's
// thread then waits until the cancelled downloads have written what they
// received (engine::close_downloads, at most `close_wait`). Returns the
// signal of a request that came before (the program is ending then), else
// 0.
int carry_out(StopRequest& stop, const std::shared_ptr<Engine>& engine, std::function<void()> tell_face,
              std::chrono::milliseconds close_wait = engine::kCloseWait);

// The names (from `names_from`) of the components whose packages the
// snapshot says are being installed now (`packagesUnderWay`): as
// administrator, by the privileged helper, which finishes the transaction
// after the program has gone.
std::vector<std::string> packages_under_way(const json& snapshot, const Manifest& names_from);

// What a face says once the program stops or closes while packages are
// being installed: the line of background_install_line for the engine's
// snapshot now; empty text when none is.
std::string background_words(Engine& engine, const Manifest& names_from);

}  // namespace veltrane::installer::stop
