#pragma once
// Every exact text the local runtime client sends to the page: the
// transport's failures, the commands' own refusals and the start progress
// event. No other file of the client spells one of these.
#include <chrono>
#include <cstddef>
#include <cstdint>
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
// What a deadline that passed says inside "veltraned_io: …", each beginning
// "timed out: " (the desk page tells a daemon that does not answer from one
// that cannot be reached by it), with the deadline in seconds ("0.3 s",
// "10 s"):
// "timed out: the control socket did not take the connection within {s}"
std::string connect_timeout_text(std::chrono::milliseconds limit);
// "timed out: the daemon did not take the request within {s}"
std::string write_timeout_text(std::chrono::milliseconds limit);
// "timed out: the daemon did not answer within {s}"
std::string answer_timeout_text(std::chrono::milliseconds limit);
// "timed out: the daemon's answer stalled for {s}"
std::string stall_timeout_text(std::chrono::milliseconds limit);
// "timed out: the daemon's answer took longer than {s}"
std::string whole_timeout_text(std::chrono::milliseconds limit);

// ---- The fabric's chat endpoint ----

// "fabric_unreachable: {client_text}"
std::string fabric_unreachable_error(std::string_view client_text);
// "fabric_bad_json: {client_text}"
std::string fabric_bad_json_error(std::string_view client_text);
// "fabric_http_{status and reason}", e.g. "fabric_http_502 Bad Gateway"
std::string fabric_http_error(std::string_view status_and_reason);
// "fabric_http_{status and reason}: {body}"
std::string fabric_http_body_error(std::string_view status_and_reason, std::string_view body);
// "fabric_stream: {client_text}"
std::string fabric_stream_error(std::string_view client_text);
// "stream_cancelled"
std::string stream_cancelled_error();
// What a reply, an event or an answer past its limit says after the code:
// "{what} larger than the {size} limit", e.g. "reply larger than the 64 MiB limit".
std::string larger_than_limit_text(std::string_view what, std::size_t limit_bytes);
// "tool-call index {index} beyond the limit of {limit}"
std::string tool_call_index_text(std::uint64_t index, std::size_t limit);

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

// ---- The lane model swap ----

// "invalid model filename ({rule_text})"
std::string invalid_model_filename_error(std::string_view rule_text);
// "invalid model filename (expected a bare weight name)"
std::string model_filename_quote_error();
// "model_not_installed: {model} is not in the daemon's models dir"
std::string model_not_installed_error(std::string_view model);
// "unknown lane: {id}"
std::string unknown_lane_error(std::string_view id);
// "read {path}: {os_text}"
std::string read_file_error(std::string_view path, std::string_view os_text);
// "write {path}: {os_text}"
std::string write_file_error(std::string_view path, std::string_view os_text);
// "rename onto {path}: {os_text}"
std::string rename_onto_error(std::string_view path, std::string_view os_text);
// "lock {path}: {os_text}": the lock file that serialises swaps.
std::string lock_file_error(std::string_view path, std::string_view os_text);
// "lane {id} not found in lanes.toml"
std::string lane_not_in_manifest_error(std::string_view id);
// "edited lanes.toml failed validation: {manifest_error}"
std::string edited_manifest_invalid_error(std::string_view manifest_error);
// What a manifest that is not UTF-8 says inside "read …: …".
std::string_view not_utf8_text();
// What a FIFO, device or directory where a file is expected says inside
// "read …: …" or "lock …: …": "not a regular file".
std::string_view not_regular_file_text();
// What a manifest past the size limit says inside "read …: …":
// "file larger than the {n} MiB limit".
std::string file_too_large_text(std::size_t limit_bytes);

// ---- Installed models, downloads and bundles ----

// "model_not_found:{model_id}"
std::string model_not_found_error(std::string_view model_id);
// "invalid model filename: {name}": a name that would change the request path.
std::string unsafe_model_filename_error(std::string_view name);
// "invalid bundle name: {name}": a name that would change the request path.
std::string unsafe_bundle_name_error(std::string_view name);
// "bundle_download_no_key"
std::string bundle_no_key_error();
// "download_failed"
std::string download_failed_error();
// "bundle_download_failed"
std::string bundle_download_failed_error();

// ---- Events ----

// "local-runtime-start-progress"
std::string start_progress_event();
// "asking veltraned to bring lanes up"
std::string start_progress_message();
// "local-runtime-download-progress"
std::string download_progress_event();

}  // namespace veltrane::local_runtime
