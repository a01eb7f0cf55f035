/*
 * Each command reads its arguments with an ArgReader, returns the reader's error when an argument
 * is missing or of the wrong type, and otherwise sends one admin request and turns the reply into
 * an answer. Delete and activate check the fleet id first, because the id is put into the request
 * path unescaped. Activate builds its own request with request_text and round_trip so that it can
 * read the reply's head.
 */
#include "local_runtime/fleets.hpp"

#include <string>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"

namespace veltrane::local_runtime {

runtime::Answer fleets_list(runtime::Call&) { return answer_of(admin("GET", "/admin/fleets")); }

runtime::Answer fleet_save(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const ordered_json fleet = r.any("fleet");
  if (!r.ok()) return Err{r.error()};
  return answer_of(admin("POST", "/admin/fleets", to_sorted(fleet)));
}

runtime::Answer fleet_delete(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  if (!r.ok()) return Err{r.error()};
  if (!is_fleet_id(id)) return Err{invalid_fleet_id_error()};
  return answer_of(admin("DELETE", "/admin/fleets/" + id));
}

runtime::Answer fleet_activate(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string id = r.string("id");
  const auto force = r.opt_boolean("force");
  if (!r.ok()) return Err{r.error()};
  if (!is_fleet_id(id)) return Err{invalid_fleet_id_error()};
  // A call without "force" sends {"force":false}.
  const std::string body = dump_json(json{{"force", force.value_or(false)}});
  auto reply = round_trip(control_socket_path(), request_text("POST", "/admin/fleets/" + id + "/activate", body));
  if (!reply) return Err{reply.error()};
  json value = body_value(reply->body);
  // Only an object reply gets the status added; an array or scalar value is returned as parsed.
  if (value.is_object()) value["status"] = status_of(reply->head);
  return ordered_json(std::move(value));
}

}  // namespace veltrane::local_runtime
