/*
 * Spells the dispatcher's fixed error texts. For example, body_failed_error("rt_mcp_status",
 * "bad_alloc") gives "internal_error: rt_mcp_status failed: bad_alloc".
 */
#include "commands/errors.hpp"

#include <string>

namespace veltrane::runtime {

std::string not_built_error(std::string_view command, std::string_view what) {
  return "not_built: " + std::string(command) + " needs " + std::string(what) +
         ", which this build does not have yet";
}

std::string body_failed_error(std::string_view command, std::string_view what) {
  return "internal_error: " + std::string(command) + " failed: " + std::string(what);
}

// Same "internal_error" shape as a failed body, with the unregistered state as the reason.
std::string state_missing_error(std::string_view command) {
  return "internal_error: " + std::string(command) + " failed: the shell state is not registered";
}

}  // namespace veltrane::runtime
