#pragma once
// Command bodies for the cloud providers' keys held by the daemon. Key
// values travel only in request bodies, which are never logged.
#include "commands/call.hpp"

namespace veltrane::local_runtime {

// rt_admin_keys_list: GET /admin/keys.
runtime::Answer admin_keys_list(runtime::Call& c);
// rt_admin_keys_set: POST /admin/keys {provider, value}, both as received;
// a provider that is blank once trimmed is refused.
runtime::Answer admin_keys_set(runtime::Call& c);
// rt_admin_keys_probe: POST /admin/keys/{provider}/probe with the trimmed
// provider, which must be of a-z, 0-9 and '-'.
runtime::Answer admin_keys_probe(runtime::Call& c);

}  // namespace veltrane::local_runtime
