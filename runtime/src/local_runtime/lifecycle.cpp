/*
 * Runs the daemon's status and lifecycle commands. Most of them end by reading daemon_status fresh
 * and converting it with to_json. Start and stop first post to /admin/up or /admin/down and return
 * that request's error if it fails.
 */
#include "local_runtime/lifecycle.hpp"

#include <string>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/messages.hpp"
#include "local_runtime/status.hpp"

namespace veltrane::local_runtime {
namespace {

// Events are built as free-form JSON: members in ascending key order.
void emit_start_progress(const runtime::Call& c, const json& payload) {
  try {
    c.app.emit(start_progress_event(), ordered_json(payload));
  } catch (...) {
    // A failed emission is ignored; the command goes on.
  }
}

}  // namespace

runtime::Answer local_runtime_status(runtime::Call&) { return to_json(daemon_status()); }

runtime::Answer local_runtime_start(runtime::Call& c) {
  // The first event goes out before the request, so the page sees the wait even when /admin/up
  // fails and no second event follows.
  emit_start_progress(c, json{{"state", "waiting"}, {"message", start_progress_message()}});
  if (auto up = admin("POST", "/admin/up"); !up) return Err{up.error()};
  LocalRuntimeStatus status = daemon_status();
  // The second event reflects the status just read: it says "ready" only when that status reports
  // running.
  emit_start_progress(c, json{{"state", status.running ? "ready" : "waiting"}});
  return to_json(status);
}

runtime::Answer local_runtime_stop(runtime::Call&) {
  if (auto down = admin("POST", "/admin/down"); !down) return Err{down.error()};
  return to_json(daemon_status());
}

runtime::Answer local_runtime_models_dir(runtime::Call&) { return ordered_json(daemon_status().models_dir); }

runtime::Answer local_runtime_set_models_dir(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const auto models_dir = r.opt_string("modelsDir");
  if (!r.ok()) return Err{r.error()};
  // Any folder given is refused, even one equal to the current folder. Only an absent modelsDir
  // returns the status.
  if (models_dir) return Err{models_dir_managed_error()};
  return to_json(daemon_status());
}

runtime::Answer daemon_status_document(runtime::Call&) { return answer_of(admin("GET", "/admin/status")); }

}  // namespace veltrane::local_runtime
