#pragma once
// The access table of the framework's command sets and extensions, resolved
// at build time from runtime/capabilities/default.json.
#include <brisel/permissions.hpp>

namespace veltrane::runtime {

brisel::AccessTable access_table();

}  // namespace veltrane::runtime
