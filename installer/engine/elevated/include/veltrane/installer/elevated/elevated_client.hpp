#pragma once
// The installer's side of the privileged helper: one helper per installer
// run, started on first use (the operator authenticates once), kept for every
// later task, and asked one task at a time.
#include <optional>
#include <string>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"

namespace veltrane::installer::elevated {

// The program started as the helper: $APPIMAGE when set, else the running
// executable, else the bare name "veltrane-installer".
std::string helper_program();

// Sends `task` to the helper (starting it first when none runs: directly as
// root, else through sudo or pkexec) and waits for its reply. Progress lines
// set `progress->verified` to the package manager's percentage of `total`
// when `progress` is given. Calls from several threads queue; no retry and no
// time limit. Failure texts: "could not start the administrator helper: …",
// "helper: …", "Administrator authentication was cancelled",
// "administrator helper exited", the reply's `error`, else "elevated task
// failed".
//
// The helper is a peer: a line longer than kMaxHelperLine (elevated_reply.hpp)
// fails the call with "helper: a line longer than 65536 bytes" and ends the
// helper; a line that is not JSON (or nested too deep) is a failed reply.
Result<void> elevated_helper_call(const Task& task, JobProgress* progress, bool terminal);

// How a helper ended under a call: the output it answers on closed (before
// its ready line, or before a task's reply). `signal`: the signal that ended
// it, 0 when it exited, or did not end within 2 s of closing its output.
struct HelperEnd {
  int signal = 0;
};

// The helper's end met by the last elevated_helper_call made on this thread
// (its failure is then "Administrator authentication was cancelled" or
// "administrator helper exited"); nothing when the helper answered, or
// could not be started. Each call forgets what the one before it met.
std::optional<HelperEnd> last_helper_end();

// Forgets the end last_helper_end would give on this thread.
void forget_helper_end();

// Whether `end` came by one of the signals that stop an installer run
// (SIGINT, SIGTERM, SIGHUP): a terminal sends its Ctrl-C and its hang-up to
// the whole foreground group, the helper (sudo, pkexec) with the program.
bool ended_by_a_stop_signal(const HelperEnd& end);

// Ends the running helper, if any (it is killed; a helper behind sudo or
// pkexec sees its input close). The next call starts a new one.
void drop_helper();

}  // namespace veltrane::installer::elevated
