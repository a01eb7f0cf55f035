#pragma once
// The installer's side of the privileged helper: one helper per installer
// run, started on first use (the operator authenticates once), kept for every
// later task, and asked one task at a time.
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

// Ends the running helper, if any (it is killed; a helper behind sudo or
// pkexec sees its input close). The next call starts a new one.
void drop_helper();

}  // namespace veltrane::installer::elevated
