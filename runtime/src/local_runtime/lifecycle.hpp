#pragma once
// Command bodies for the daemon's status and lifecycle: status, start, stop,
// the models folder, and the raw status document.
#include "commands/call.hpp"

namespace veltrane::local_runtime {

// rt_local_runtime_status: the reduced status; never rejects.
runtime::Answer local_runtime_status(runtime::Call& c);
// rt_local_runtime_start: POST /admin/up, then the status, with two
// "local-runtime-start-progress" events (one when the request fails).
runtime::Answer local_runtime_start(runtime::Call& c);
// rt_local_runtime_stop: POST /admin/down, then the status.
runtime::Answer local_runtime_stop(runtime::Call& c);
// rt_local_runtime_models_dir: the status's models folder ("" when the
// daemon does not answer).
runtime::Answer local_runtime_models_dir(runtime::Call& c);
// rt_local_runtime_set_models_dir: refused for any folder (the daemon owns
// it); without one, the status.
runtime::Answer local_runtime_set_models_dir(runtime::Call& c);
// rt_daemon_status: the daemon's status document as sent.
runtime::Answer daemon_status_document(runtime::Call& c);

}  // namespace veltrane::local_runtime
