#pragma once
// Command bodies that pass the daemon's documents through both ways
// unchanged: the per-application lane policy, the routing setpoints, the
// acceptance feedback, the metrics and the compute receipts.
#include "commands/call.hpp"

namespace veltrane::local_runtime {

runtime::Answer app_policy_get(runtime::Call& c);   // GET /admin/app-policy
runtime::Answer app_policy_set(runtime::Call& c);   // POST /admin/app-policy {policy}
runtime::Answer setpoints_get(runtime::Call& c);    // GET /admin/setpoints
runtime::Answer setpoints_set(runtime::Call& c);    // POST /admin/setpoints {setpoints}
runtime::Answer admin_feedback(runtime::Call& c);   // POST /admin/feedback {signal}
runtime::Answer metrics_get(runtime::Call& c);      // GET /admin/metrics
// GET /admin/receipts?limit={n}: n from `limit` (100 when absent), kept
// within 1 to 200.
runtime::Answer receipts_list(runtime::Call& c);

}  // namespace veltrane::local_runtime
