/*
 * Reduces one reply of GET /admin/status to `LocalRuntimeStatus` and writes that status as the
 * page's JSON. A failed reply gives a status that is not available, with an empty models folder
 * and the transport's text as `error`. A document gives `available` true, the lane count as
 * `model_count` and the pid of the first ready lane. It also joins every lane's `last_error` with
 * " | ", and takes `running`, `backend` and `models_dir` only where they have the right types.
 */
#include "local_runtime/status.hpp"

#include "local_runtime/control_socket.hpp"

namespace veltrane::local_runtime {
namespace {

constexpr std::uint16_t kFabricPort = 11435;
constexpr const char* kDefaultBackend = "cuda";
constexpr const char* kErrorJoint = " | ";

}  // namespace

ordered_json to_json(const LocalRuntimeStatus& s) {
  ordered_json out = ordered_json::object();
  out["available"] = s.available;
  out["running"] = s.running;
  out["healthy"] = s.healthy;
  out["port"] = s.port;
  out["pid"] = s.pid ? ordered_json(*s.pid) : ordered_json(nullptr);
  out["backend"] = s.backend;
  out["modelsDir"] = s.models_dir;
  out["binaryPath"] = s.binary_path ? ordered_json(*s.binary_path) : ordered_json(nullptr);
  out["modelCount"] = s.model_count;
  out["error"] = s.error ? ordered_json(*s.error) : ordered_json(nullptr);
  return out;
}

LocalRuntimeStatus reduce_status(const Result<json>& reply) {
  LocalRuntimeStatus s;
  s.port = kFabricPort;
  s.backend = kDefaultBackend;
  // On failure `port` and `backend` still hold their defaults, so the page gets them either way.
  if (!reply) {
    s.models_dir.clear();
    s.error = reply.error();
    return s;
  }
  const json& doc = *reply;
  s.available = true;

  static const json kNoLanes = json::array();
  const json* lanes_member = json_member(doc, "lanes");
  // A missing or non-array `lanes` counts as no lanes, which gives `model_count` 0, no pid and no
  // error.
  const json& lanes = lanes_member && lanes_member->is_array() ? *lanes_member : kNoLanes;
  s.model_count = lanes.size();

  std::optional<std::string> joined;
  for (const json& lane : lanes) {
    if (!s.pid) {
      const json* state = json_member(lane, "state");
      const json* pid = json_member(lane, "pid");
      // Only a whole number written without fraction or exponent, not
      // negative; a larger one keeps its low 32 bits.
      if (state && state->is_string() && state->get_ref<const std::string&>() == "ready" && pid &&
          pid->is_number_unsigned()) {
        s.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
      }
    }
    const json* last_error = json_member(lane, "last_error");
    if (last_error && last_error->is_string()) {
      if (joined) {
        *joined += kErrorJoint;
        *joined += last_error->get_ref<const std::string&>();
      } else {
        joined = last_error->get<std::string>();
      }
    }
  }
  // Lanes whose last_error values are "a", absent and "b" give "a | b". When no lane has one,
  // `error` stays null even though the daemon answered.
  s.error = std::move(joined);

  const json* running = json_member(doc, "running");
  // Only a boolean true counts as running, and `healthy` copies it, so the two never differ.
  s.running = running && running->is_boolean() && running->get<bool>();
  s.healthy = s.running;

  const json* backend = json_member(doc, "backend");
  if (backend && backend->is_string()) s.backend = backend->get<std::string>();

  const json* models_dir = json_member(doc, "models_dir");
  s.models_dir = models_dir && models_dir->is_string() ? models_dir->get<std::string>() : std::string(kDefaultModelsDir);
  return s;
}

LocalRuntimeStatus daemon_status() { return reduce_status(admin("GET", "/admin/status")); }

}  // namespace veltrane::local_runtime
