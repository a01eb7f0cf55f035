#pragma once
// Command bodies for the daemon's lanes: add or change, remove, rename,
// colours, the six lane actions, and the tail of a lane's log. Ids are
// checked by their rules (ids.hpp) before anything is sent.
#include "commands/call.hpp"

namespace veltrane::local_runtime {

runtime::Answer lane_upsert(runtime::Call& c);   // POST /admin/lanes {lane}
runtime::Answer lane_remove(runtime::Call& c);   // DELETE /admin/lanes/{id}
runtime::Answer lane_rename(runtime::Call& c);   // POST /admin/lanes/{id}/rename {to}
runtime::Answer lane_color(runtime::Call& c);    // POST /admin/lanes/{id}/color {color}
runtime::Answer lane_colors(runtime::Call& c);   // POST /admin/lanes/colors {colors}
runtime::Answer lane_action(runtime::Call& c);   // POST /admin/lanes/{id}/{action}
// GET /admin/lanes/{id}/log?tail={n} as its own request, without content
// headers; resolves with the reply's body text as received, whatever the
// status.
runtime::Answer lane_log(runtime::Call& c);

}  // namespace veltrane::local_runtime
