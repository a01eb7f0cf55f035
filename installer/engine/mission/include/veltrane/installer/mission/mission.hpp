#pragma once
// The operator's first mission: a text saved to `first-mission.json` and,
// when the manifest names the daemon's job address (`mission.api`), posted
// there as a best-of-n job once the core is installed. The post is retried
// while the core is not ready, the daemon's health address fails, the daemon
// cannot be reached or refuses the token, for a bounded time after the task
// started (EngineOptions::mission_retry, mission_deadline).
//
// The daemon's bearer token (read from `mission.tokenFile`) is sent only to
// a loopback address: a URL whose host is exactly 127.0.0.1, localhost or
// [::1], with no user information. The mission's requests follow no
// redirect and read at most a small answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::engine {

// Saves the mission (trimmed; blank: "Write a mission first") with `window`
// (else the manifest's, else "quiet") to the mission file and, when the
// manifest has `api`, puts it in the engine's mission slot and starts
// queue_first_mission. Answers {"file": path, "willQueue": bool}.
Result<json> save_first_mission(const std::shared_ptr<Engine>& engine, std::string_view text,
                                const std::optional<std::string>& window);

// The task body that posts the mission slot's contents (see above). Ends
// silently at the deadline; clears mission_running whenever it ends.
void queue_first_mission(const std::shared_ptr<Engine>& engine, const std::string& api,
                         const std::optional<std::string>& health,
                         const std::optional<std::string>& token_file);

// Whether a bearer token may go to `url`: http or https, no user
// information, host exactly 127.0.0.1, localhost or [::1].
bool is_loopback_url(std::string_view url);

// The three fields read from the daemon's answer to a submission; each null
// when missing or when the body is not a JSON object.
struct MissionAnswer {
  json id;
  json status;
  json estimated_start;
};
MissionAnswer read_mission_answer(std::string_view body);

}  // namespace veltrane::installer::engine
