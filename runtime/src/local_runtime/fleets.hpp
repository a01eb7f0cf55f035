#pragma once
// Command bodies for the daemon's fleets (named sets of lanes): list, save,
// delete and activate. Fleet ids are checked before anything is sent.
#include "commands/call.hpp"

namespace veltrane::local_runtime {

runtime::Answer fleets_list(runtime::Call& c);    // GET /admin/fleets
runtime::Answer fleet_save(runtime::Call& c);     // POST /admin/fleets {fleet}
runtime::Answer fleet_delete(runtime::Call& c);   // DELETE /admin/fleets/{id}
// POST /admin/fleets/{id}/activate {force} as its own request; resolves with
// the reply's JSON value, an object getting the reply's status as `status`,
// whatever that status is.
runtime::Answer fleet_activate(runtime::Call& c);

}  // namespace veltrane::local_runtime
