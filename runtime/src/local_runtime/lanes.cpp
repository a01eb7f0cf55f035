/*
 * Turns the page's lane commands into requests on the daemon's admin routes under /admin/lanes.
 * Each command reads its arguments with an ArgReader and returns the reader's error before any
 * other check. It then checks lane ids with the strict or the loose rule, and only after that
 * builds a path and sends it through admin, whose result answer_of turns into the command's
 * answer. lane_log alone skips admin and sends its GET over round_trip to the control socket path.
 */
#include "local_runtime/lanes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"

namespace veltrane::local_runtime {
namespace {

// The only actions lane_action accepts. The chosen one becomes the last path segment, so nothing
// outside this list reaches the route.
constexpr std::array<std::string_view, 6> kLaneActions = {"start", "stop", "restart", "enable", "disable", "probe"};

// Bounds for lane_log's tail count: an absent tail asks for 20000, a tail of 0 becomes 1 and a
// tail of 500000 becomes 200000.
constexpr std::uint64_t kTailDefault = 20000;
constexpr std::uint64_t kTailMin = 1;
constexpr std::uint64_t kTailMax = 200000;

// Joins the prefix, the id and an optional suffix with no separator added: lane_path("gpu0",
// "/rename") gives "/admin/lanes/gpu0/rename". Each suffix must therefore bring its own leading
// slash.
std::string lane_path(std::string_view id, std::string_view rest = {}) {
  std::string path = "/admin/lanes/";
  path += id;
  path += rest;
  return path;
}

}  // namespace

runtime::Answer lane_upsert(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const ordered_json lane = r.any("lane");
  if (!r.ok()) return Err{r.error()};
  // A lane that is not an object, has no id, or has an id that is not a string takes the end
  // iterator, and all of these get the rule error.
  const auto id = lane.is_object() ? lane.find("id") : lane.end();
  if (id == lane.end() || !id->is_string() || !is_strict_lane_id(id->get_ref<const std::string&>())) {
    return Err{invalid_lane_id_rule_error()};
  }
  return answer_of(admin("POST", "/admin/lanes", to_sorted(lane)));
}

runtime::Answer lane_remove(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  if (!r.ok()) return Err{r.error()};
  if (!is_strict_lane_id(id)) return Err{invalid_lane_id_error()};
  return answer_of(admin("DELETE", lane_path(id)));
}

runtime::Answer lane_rename(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  std::string to = r.string("to");
  if (!r.ok()) return Err{r.error()};
  // Both the current and the new id must pass the strict rule. Either one failing gives the same
  // rule error, without saying which.
  if (!is_strict_lane_id(id) || !is_strict_lane_id(to)) return Err{invalid_lane_id_rule_error()};
  return answer_of(admin("POST", lane_path(id, "/rename"), json{{"to", std::move(to)}}));
}

runtime::Answer lane_color(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  const auto color = r.opt_string("color");
  if (!r.ok()) return Err{r.error()};
  if (!is_strict_lane_id(id)) return Err{invalid_lane_id_error()};
  json body = json::object();
  // An absent colour is sent as an explicit null member rather than left out of the body.
  body["color"] = color ? json(*color) : json(nullptr);
  return answer_of(admin("POST", lane_path(id, "/color"), body));
}

runtime::Answer lane_colors(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const auto colors = r.nullable_string_map("colors");
  if (!r.ok()) return Err{r.error()};
  // The map holds its names in ascending byte order: the first failing name
  // is the one named.
  json members = json::object();
  // The first bad name refuses the whole map before any request is sent. Null colours are kept as
  // JSON null.
  for (const auto& [name, color] : colors) {
    if (!is_strict_lane_id(name)) return Err{invalid_lane_id_named_error(name)};
    members[name] = color ? json(*color) : json(nullptr);
  }
  json body = json::object();
  body["colors"] = std::move(members);
  return answer_of(admin("POST", "/admin/lanes/colors", body));
}

runtime::Answer lane_action(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  const std::string action = r.string("action");
  if (!r.ok()) return Err{r.error()};
  // The action is checked before the id, so a call with both wrong reports the unknown action.
  if (std::find(kLaneActions.begin(), kLaneActions.end(), action) == kLaneActions.end()) {
    return Err{unknown_lane_action_error(action)};
  }
  // Actions and the log accept ids under the loose rule, while upsert, remove, rename and the
  // colour commands need the strict one.
  if (!is_loose_lane_id(id)) return Err{invalid_lane_id_error()};
  return answer_of(admin("POST", lane_path(id, "/" + action)));
}

runtime::Answer lane_log(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  const auto tail = r.opt_u64("tail");
  if (!r.ok()) return Err{r.error()};
  if (!is_loose_lane_id(id)) return Err{invalid_lane_id_error()};
  const std::uint64_t n = std::clamp(tail.value_or(kTailDefault), kTailMin, kTailMax);
  // Sent straight over round_trip rather than through admin, so only a failed round trip becomes
  // an error here.
  auto reply = round_trip(control_socket_path(),
                        plain_request_text("GET", lane_path(id, "/log?tail=" + std::to_string(n))));
  if (!reply) return Err{reply.error()};
  return ordered_json(std::move(reply->body));
}

}  // namespace veltrane::local_runtime
