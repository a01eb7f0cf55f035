/*
 * Command bodies that forward the daemon's admin documents. The getters send a GET and return its
 * answer through `answer_of`. The setters read one JSON argument and POST it. The receipts listing
 * clamps its limit before it builds the query.
 */
#include "local_runtime/settings.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"

namespace veltrane::local_runtime {
namespace {

// With the clamp below, an absent limit gives 100, a limit of 0 gives 1 and a limit of 500 gives
// 200.
constexpr std::uint32_t kReceiptsDefault = 100;
constexpr std::uint32_t kReceiptsMin = 1;
constexpr std::uint32_t kReceiptsMax = 200;

// Sends the call's one required JSON argument, whatever it holds (null
// included), as the body of a POST.
runtime::Answer post_argument(runtime::Call& c, std::string_view key, std::string_view path) {
  brisel::ArgReader r(c.invoke);
  const ordered_json value = r.any(key);
  // A reader error ends the call here, so no request is sent to the daemon.
  if (!r.ok()) return Err{r.error()};
  return answer_of(admin("POST", path, to_sorted(value)));
}

}  // namespace

runtime::Answer app_policy_get(runtime::Call&) { return answer_of(admin("GET", "/admin/app-policy")); }

runtime::Answer app_policy_set(runtime::Call& c) { return post_argument(c, "policy", "/admin/app-policy"); }

runtime::Answer setpoints_get(runtime::Call&) { return answer_of(admin("GET", "/admin/setpoints")); }

runtime::Answer setpoints_set(runtime::Call& c) { return post_argument(c, "setpoints", "/admin/setpoints"); }

runtime::Answer admin_feedback(runtime::Call& c) { return post_argument(c, "signal", "/admin/feedback"); }

runtime::Answer metrics_get(runtime::Call&) { return answer_of(admin("GET", "/admin/metrics")); }

runtime::Answer receipts_list(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const auto limit = r.opt_u32("limit");
  if (!r.ok()) return Err{r.error()};
  const std::uint32_t n = std::clamp(limit.value_or(kReceiptsDefault), kReceiptsMin, kReceiptsMax);
  // The clamped number is the only query parameter, and the daemon's reply is returned through
  // `answer_of` unchanged.
  return answer_of(admin("GET", "/admin/receipts?limit=" + std::to_string(n)));
}

}  // namespace veltrane::local_runtime
