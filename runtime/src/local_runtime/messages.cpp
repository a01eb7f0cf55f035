/*
 * Builds each fixed text the client reports, by plain string concatenation. Transport errors wrap
 * an operating-system text or a deadline, fabric errors wrap a client text or an HTTP status line,
 * and the rest are constant refusals or event names. Deadlines pass through seconds_text, byte
 * limits through a shift or a choice of unit, and texts of up to four pieces through joined.
 */
#include "local_runtime/messages.hpp"

namespace veltrane::local_runtime {

std::string unreachable_error(std::string_view os_text) {
  std::string out = "veltraned_unreachable: sudo systemctl start veltraned (";
  out += os_text;
  out += ')';
  return out;
}

std::string io_error(std::string_view os_text) {
  std::string out = "veltraned_io: ";
  out += os_text;
  return out;
}

std::string bad_response_error() { return "veltraned_bad_response"; }

std::string daemon_error() { return "veltraned_error"; }

// Returned as a view of a string literal, so it stays valid for the whole run of the program.
std::string_view write_zero_text() { return "failed to write whole buffer"; }

// The shift divides by 1 MiB and rounds down: 67108864 gives "64", and 1.5 MiB gives "1".
std::string reply_too_large_text(std::size_t limit_bytes) {
  return "reply larger than the " + std::to_string(limit_bytes >> 20) + " MiB limit";
}

namespace {

// A deadline in seconds: "10 s", "0.3 s", "1.25 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  // Whole seconds come first: 300 ms gives "0", 1250 ms gives "1", and 10000 ms gives "10" with no
  // fraction.
  const long long ms = limit.count();
  std::string out = std::to_string(ms / 1000);
  if (long long rest = ms % 1000; rest != 0) {
    // Adding 1000 keeps the fraction's leading zeros. A rest of 5 gives "1005", whose substring
    // "005" reads as .005, while 300 gives "300" and then "3" once the trailing zeros go.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  return out + " s";
}

}  // namespace

// All five deadline texts share seconds_text, so 10000 ms reads "within 10 s" and 300 ms reads
// "within 0.3 s".
std::string connect_timeout_text(std::chrono::milliseconds limit) {
  return "timed out: the control socket did not take the connection within " + seconds_text(limit);
}

std::string write_timeout_text(std::chrono::milliseconds limit) {
  return "timed out: the daemon did not take the request within " + seconds_text(limit);
}

std::string answer_timeout_text(std::chrono::milliseconds limit) {
  return "timed out: the daemon did not answer within " + seconds_text(limit);
}

std::string stall_timeout_text(std::chrono::milliseconds limit) {
  return "timed out: the daemon's answer stalled for " + seconds_text(limit);
}

std::string whole_timeout_text(std::chrono::milliseconds limit) {
  return "timed out: the daemon's answer took longer than " + seconds_text(limit);
}

std::string fabric_unreachable_error(std::string_view client_text) {
  std::string out = "fabric_unreachable: ";
  out += client_text;
  return out;
}

std::string fabric_bad_json_error(std::string_view client_text) {
  std::string out = "fabric_bad_json: ";
  out += client_text;
  return out;
}

std::string fabric_http_error(std::string_view status_and_reason) {
  std::string out = "fabric_http_";
  out += status_and_reason;
  return out;
}

std::string fabric_http_body_error(std::string_view status_and_reason, std::string_view body) {
  // Reuses fabric_http_error so the coded part is identical with and without a body.
  std::string out = fabric_http_error(status_and_reason);
  out += ": ";
  out += body;
  return out;
}

std::string fabric_stream_error(std::string_view client_text) {
  std::string out = "fabric_stream: ";
  out += client_text;
  return out;
}

std::string stream_cancelled_error() { return "stream_cancelled"; }

std::string larger_than_limit_text(std::string_view what, std::size_t limit_bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  std::string size;
  // The largest unit that divides the limit exactly wins: 1048576 gives "1 MiB", 1572864 gives
  // "1536 KiB", 1536 gives "1536-byte" and 0 gives "0-byte".
  if (limit_bytes >= kMiB && limit_bytes % kMiB == 0) {
    size = std::to_string(limit_bytes / kMiB) + " MiB";
  } else if (limit_bytes >= kKiB && limit_bytes % kKiB == 0) {
    size = std::to_string(limit_bytes / kKiB) + " KiB";
  } else {
    size = std::to_string(limit_bytes) + "-byte";
  }
  std::string out(what);
  out += " larger than the " + size + " limit";
  return out;
}

std::string tool_call_index_text(std::uint64_t index, std::size_t limit) {
  return "tool-call index " + std::to_string(index) + " beyond the limit of " + std::to_string(limit);
}

std::string models_dir_managed_error() {
  return "models_dir_managed_by_daemon: edit /etc/veltrane/config.toml and restart veltraned";
}

std::string provider_required_error() { return "provider required"; }

std::string invalid_lane_id_error() { return "invalid lane id"; }

std::string invalid_lane_id_rule_error() { return "invalid lane id: 1-40 chars of [a-z0-9_-]"; }

std::string invalid_lane_id_named_error(std::string_view name) {
  std::string out = "invalid lane id: ";
  out += name;
  return out;
}

std::string unknown_lane_action_error(std::string_view action) {
  std::string out = "unknown lane action: ";
  out += action;
  return out;
}

std::string invalid_fleet_id_error() { return "invalid fleet id"; }

namespace {

// Reserves the summed size first so the appends need no further allocation. Unused trailing pieces
// default to empty and add nothing.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out += a;
  out += b;
  out += c;
  out += d;
  return out;
}

}  // namespace

std::string invalid_model_filename_error(std::string_view rule_text) {
  return joined("invalid model filename (", rule_text, ")");
}

std::string model_filename_quote_error() { return "invalid model filename (expected a bare weight name)"; }

std::string model_not_installed_error(std::string_view model) {
  return joined("model_not_installed: ", model, " is not in the daemon's models dir");
}

std::string unknown_lane_error(std::string_view id) { return joined("unknown lane: ", id); }

std::string read_file_error(std::string_view path, std::string_view os_text) {
  return joined("read ", path, ": ", os_text);
}

std::string write_file_error(std::string_view path, std::string_view os_text) {
  return joined("write ", path, ": ", os_text);
}

std::string rename_onto_error(std::string_view path, std::string_view os_text) {
  return joined("rename onto ", path, ": ", os_text);
}

std::string lock_file_error(std::string_view path, std::string_view os_text) {
  return joined("lock ", path, ": ", os_text);
}

std::string lane_not_in_manifest_error(std::string_view id) { return joined("lane ", id, " not found in lanes.toml"); }

std::string edited_manifest_invalid_error(std::string_view manifest_error) {
  return joined("edited lanes.toml failed validation: ", manifest_error);
}

std::string_view not_utf8_text() { return "stream did not contain valid UTF-8"; }

std::string_view not_regular_file_text() { return "not a regular file"; }

// Same rounding as reply_too_large_text: the limit is shown in whole MiB, rounded down.
std::string file_too_large_text(std::size_t limit_bytes) {
  return "file larger than the " + std::to_string(limit_bytes >> 20) + " MiB limit";
}

// Unlike the other coded errors, no space follows the colon before the model id.
std::string model_not_found_error(std::string_view model_id) { return joined("model_not_found:", model_id); }

std::string unsafe_model_filename_error(std::string_view name) { return joined("invalid model filename: ", name); }

std::string unsafe_bundle_name_error(std::string_view name) { return joined("invalid bundle name: ", name); }

std::string bundle_no_key_error() { return "bundle_download_no_key"; }

std::string download_failed_error() { return "download_failed"; }

std::string bundle_download_failed_error() { return "bundle_download_failed"; }

std::string start_progress_event() { return "local-runtime-start-progress"; }

std::string start_progress_message() { return "asking veltraned to bring lanes up"; }

std::string download_progress_event() { return "local-runtime-download-progress"; }

}  // namespace veltrane::local_runtime
