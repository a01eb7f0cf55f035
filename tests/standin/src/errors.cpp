#include "standin/errors.hpp"

namespace veltrane::standin {

namespace {
// Copies the first view and appends the second. Nested calls join four pieces, as in listen_failed
// and route_not_found.
std::string cat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}
}  // namespace

std::string socket_path_unusable(std::string_view path) {
  return cat("socket path is empty or too long for a Unix socket: ", path);
}
std::string socket_path_not_socket(std::string_view path) {
  return cat(path, " exists and is not a socket");
}
std::string socket_path_in_use(std::string_view path) {
  return cat("a daemon already answers on ", path);
}
std::string listen_failed(std::string_view where, std::string_view sys_error) {
  // Where "/tmp/s" and error "busy" give "listen on /tmp/s: busy". The colon and space come from
  // the second pair.
  return cat(cat("listen on ", where), cat(": ", sys_error));
}

std::string bad_request_line() { return "bad_request: unreadable request line"; }
std::string bad_header_line() { return "bad_request: unreadable header line"; }
std::string bad_content_length() { return "bad_request: unreadable content-length"; }
std::string chunked_body_refused() { return "bad_request: chunked request bodies are not read here"; }
std::string head_too_large() { return "bad_request: request head too large"; }
std::string body_too_large() { return "bad_request: request body too large"; }
std::string handler_failed(std::string_view what) { return cat("internal: ", what); }

std::string route_not_found(std::string_view method, std::string_view path) {
  // Method GET and path /v1/x give "not_found: GET /v1/x". method_not_allowed below builds the
  // same shape under its own category.
  return cat(cat("not_found: ", method), cat(" ", path));
}
std::string method_not_allowed(std::string_view method, std::string_view path) {
  return cat(cat("method_not_allowed: ", method), cat(" ", path));
}

std::string bad_json(std::string_view detail) { return cat("bad_json: ", detail); }
std::string body_must_be_object(std::string_view what) {
  // What "the fault" gives "bad_request: the fault must be a JSON object". The caller supplies the
  // noun, including its article.
  return cat(cat("bad_request: ", what), " must be a JSON object");
}
std::string invalid_lane_id() { return "invalid lane id"; }
std::string invalid_fleet_id() { return "invalid fleet id"; }
std::string unknown_lane(std::string_view id) { return cat("unknown lane: ", id); }
std::string lane_exists(std::string_view id) { return cat("lane_exists: ", id); }
std::string unknown_lane_action(std::string_view action) { return cat("unknown lane action: ", action); }
std::string unknown_fleet(std::string_view id) { return cat("unknown fleet: ", id); }
std::string fleet_builtin(std::string_view id) { return cat("fleet_builtin: ", id); }
std::string fleet_lanes_invalid() { return "bad_request: lanes must be an array of lane ids"; }
std::string colors_invalid() { return "bad_request: colors must map lane ids to texts or null"; }
std::string color_invalid() { return "bad_request: color must be a text or null"; }
std::string key_body_invalid() { return "bad_request: provider and value must be texts"; }
std::string provider_invalid() { return "bad_request: provider must be lower-case letters, digits and hyphens"; }
// Name "from" gives "bad_request: from must be a whole number". The event stream uses it for a bad
// from query, and the attempt route uses it for seq.
std::string bad_number(std::string_view name) { return cat(cat("bad_request: ", name), " must be a whole number"); }
// This text has no category prefix: lane "chat" gives "lane chat has no model".
std::string no_model(std::string_view lane) { return cat(cat("lane ", lane), " has no model"); }

// A file a.gguf gives "model_not_found:a.gguf". No space follows the colon here.
std::string model_not_found(std::string_view filename) { return cat("model_not_found:", filename); }
std::string download_body_invalid() { return "bad_request: url and filename must be texts"; }
std::string filename_not_plain() { return "bad_request: filename must be a plain file name"; }
std::string sha256_invalid() { return "bad_request: sha256 must be 64 lower-case hexadecimal digits"; }
std::string bundle_body_invalid() { return "bad_request: a bundle is an object with a text name"; }
std::string unknown_bundle(std::string_view name) { return cat("unknown_bundle: ", name); }
// The detail is passed through as written, so callers phrase the whole rule, for example "status
// must be 100 to 599".
std::string fault_invalid(std::string_view detail) { return cat("bad_request: ", detail); }

}  // namespace veltrane::standin
