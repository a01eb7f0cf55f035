#pragma once
// Every exact text the local runtime client sends to the page: the
// transport's failures, the commands' own refusals and the start progress
// event. No other file of the client spells one of these.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::local_runtime {

// ---- Transport ----

// "veltraned_unreachable: sudo systemctl start veltraned ({os_text})"
std::string unreachable_error(std::string_view os_text);
// "veltraned_io: {os_text}"
std::string io_error(std::string_view os_text);
// "veltraned_bad_response"
std::string bad_response_error();
// "veltraned_error": a refusal without a string `error` member.
std::string daemon_error();
// What a write that the socket took no byte of says inside "veltraned_io: …".
std::string_view write_zero_text();
// What a reply past the size limit says inside "veltraned_io: …":
// "reply larger than the {n} MiB limit".
std::string reply_too_large_text(std::size_t limit_bytes);

// ---- Refusals raised before anything is sent ----

// "models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned"
std::string models_dir_managed_error();
// "provider required"
std::string provider_required_error();
// "invalid lane id"
std::string invalid_lane_id_error();
// "invalid lane id: 1-40 chars of [a-z0-9_-]"
std::string invalid_lane_id_rule_error();
// "invalid lane id: {name}"
std::string invalid_lane_id_named_error(std::string_view name);
// "unknown lane action: {action}"
std::string unknown_lane_action_error(std::string_view action);
// "invalid fleet id"
std::string invalid_fleet_id_error();

// ---- Events ----

// "local-runtime-start-progress"
std::string start_progress_event();
// "asking veltraned to bring lanes up"
std::string start_progress_message();

}  // namespace veltrane::local_runtime
