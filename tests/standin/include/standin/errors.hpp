#pragma once
// Every error text of the stand-in daemon, in one place. Replies carry them
// as {"error": text}.
#include <string>
#include <string_view>

namespace veltrane::standin {

// Listening.
std::string socket_path_unusable(std::string_view path);
std::string socket_path_not_socket(std::string_view path);
std::string socket_path_in_use(std::string_view path);
std::string listen_failed(std::string_view where, std::string_view sys_error);

// Reading a request.
std::string bad_request_line();
std::string bad_header_line();
std::string bad_content_length();
std::string chunked_body_refused();
std::string head_too_large();
std::string body_too_large();
std::string handler_failed(std::string_view what);

// Routing.
std::string route_not_found(std::string_view method, std::string_view path);
std::string method_not_allowed(std::string_view method, std::string_view path);

// The admin API.
std::string bad_json(std::string_view detail);
std::string body_must_be_object(std::string_view what);
std::string invalid_lane_id();
std::string invalid_fleet_id();
std::string unknown_lane(std::string_view id);
std::string lane_exists(std::string_view id);
std::string unknown_lane_action(std::string_view action);
std::string unknown_fleet(std::string_view id);
std::string fleet_builtin(std::string_view id);
std::string fleet_lanes_invalid();
std::string colors_invalid();
std::string color_invalid();
std::string key_body_invalid();
std::string provider_invalid();
std::string bad_number(std::string_view name);
std::string no_model(std::string_view lane);

// The model routes.
std::string model_not_found(std::string_view filename);
std::string download_body_invalid();
std::string filename_not_plain();
std::string sha256_invalid();
std::string bundle_body_invalid();
std::string unknown_bundle(std::string_view name);
// A fault switch that cannot be set (POST /standin/faults).
std::string fault_invalid(std::string_view detail);

// Error codes of a refused fleet switch (the reply carries more members).
inline constexpr std::string_view kModelsMissing = "models_missing";
inline constexpr std::string_view kFleetBusy = "fleet_busy";

}  // namespace veltrane::standin
