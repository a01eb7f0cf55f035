/*
 * Serves an in-memory admin HTTP API that keeps lanes, fleets, provider keys, policy documents,
 * feedback and receipts as JSON and only simulates running lanes. mount wraps every handler so
 * that each request takes mutex_ and bumps requests_ before the handler runs, which is why the
 * route methods touch state without locking. start_lane and stop_lane are the only places that
 * write a lane's state, pid and last_error fields, and up, down, lane_upsert, lane_action and
 * fleet_activate all go through them. The test accessors take mutex_ themselves and must not be
 * called from inside a route handler.
 */
#include "standin/admin_api.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "standin/errors.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::standin {

namespace {

// The lane and fleet id alphabets the daemon accepts for new names.
bool strict_lane_id(std::string_view id) {
  // Accepts 1 to 40 characters of lowercase letters, digits, underscore and hyphen; for example
  // "chat_2" passes while "Chat" or a 41-character id fails.
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Fleet ids, and provider names through provider_name, allow lowercase letters, digits and hyphen
// only. There is no underscore and no length cap, unlike lane ids.
bool fleet_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool provider_name(std::string_view p) { return fleet_id(p); }

// An absent parameter yields an empty optional so callers can apply their own default. An empty
// value, a sign, trailing text such as "12abc", or a value too large for size_t all yield the
// bad_number error.
Result<std::optional<std::size_t>> number_param(const Request& request, std::string_view name) {
  const auto value = request.query_param(name);
  if (!value) return std::optional<std::size_t>{};
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (value->empty() || ec != std::errc{} || end != value->data() + value->size()) {
    return Err{bad_number(name)};
  }
  return std::optional<std::size_t>{n};
}

// A lane without a string id reads as the empty string here.
std::string lane_id(const json& lane) { return lane.value("id", std::string{}); }

// Only a boolean true disables a lane; "disabled": "yes" or 1 leaves it enabled.
bool lane_disabled(const json& lane) {
  const auto it = lane.find("disabled");
  return it != lane.end() && it->is_boolean() && it->get<bool>();
}

// A lane counts as running only when its state is exactly "ready"; "stopped" and "error" both
// count as not running.
bool lane_ready(const json& lane) { return lane.value("state", std::string{}) == "ready"; }

}  // namespace

AdminApi::AdminApi() = default;

void AdminApi::mount(Router& router) {
  // Every admin request is counted for the metrics, whatever its route.
  auto route = [this](auto fn) {
    // The lock covers both the counter and the whole handler. Each admin request therefore runs
    // alone, and the counter includes the request now being served.
    return [this, fn](const Request& request, const PathParams& params) {
      std::lock_guard lock(mutex_);
      ++requests_;
      return fn(request, params);
    };
  };
  auto param = [](const PathParams& params, std::string_view name) { return params.find(name)->second; };

  router.add("GET", "/admin/status", route([this](const Request& r, const PathParams&) { return status(r); }));
  router.add("POST", "/admin/up", route([this](const Request& r, const PathParams&) { return up(r); }));
  router.add("POST", "/admin/down", route([this](const Request& r, const PathParams&) { return down(r); }));
  router.add("POST", "/admin/reload", route([this](const Request& r, const PathParams&) { return reload(r); }));

  router.add("GET", "/admin/lanes", route([this](const Request& r, const PathParams&) { return lanes_list(r); }));
  router.add("POST", "/admin/lanes", route([this](const Request& r, const PathParams&) { return lane_upsert(r); }));
  // Before the routes with a lane id in the same place.
  router.add("POST", "/admin/lanes/colors",
             route([this](const Request& r, const PathParams&) { return lane_colors(r); }));
  router.add("DELETE", "/admin/lanes/{id}",
             route([this, param](const Request&, const PathParams& p) { return lane_remove(param(p, "id")); }));
  router.add("GET", "/admin/lanes/{id}/log", route([this, param](const Request& r, const PathParams& p) {
               return lane_log_tail(r, param(p, "id"));
             }));
  router.add("POST", "/admin/lanes/{id}/rename", route([this, param](const Request& r, const PathParams& p) {
               return lane_rename(r, param(p, "id"));
             }));
  router.add("POST", "/admin/lanes/{id}/color", route([this, param](const Request& r, const PathParams& p) {
               return lane_color(r, param(p, "id"));
             }));
  // Registered after the fixed lane subpaths. lane_action answers 404 for any second segment
  // outside its action set.
  router.add("POST", "/admin/lanes/{id}/{action}", route([this, param](const Request&, const PathParams& p) {
               return lane_action(param(p, "id"), param(p, "action"));
             }));

  router.add("GET", "/admin/fleets", route([this](const Request& r, const PathParams&) { return fleets_list(r); }));
  router.add("POST", "/admin/fleets", route([this](const Request& r, const PathParams&) { return fleet_save(r); }));
  router.add("DELETE", "/admin/fleets/{id}",
             route([this, param](const Request&, const PathParams& p) { return fleet_delete(param(p, "id")); }));
  router.add("POST", "/admin/fleets/{id}/activate", route([this, param](const Request& r, const PathParams& p) {
               return fleet_activate(r, param(p, "id"));
             }));

  router.add("GET", "/admin/app-policy",
             route([this](const Request&, const PathParams&) { return document_get(app_policy_, "app_policy"); }));
  router.add("POST", "/admin/app-policy", route([this](const Request& r, const PathParams&) {
               return document_set(r, app_policy_, "app_policy");
             }));
  router.add("GET", "/admin/setpoints",
             route([this](const Request&, const PathParams&) { return document_get(setpoints_, "setpoints"); }));
  router.add("POST", "/admin/setpoints", route([this](const Request& r, const PathParams&) {
               return document_set(r, setpoints_, "setpoints");
             }));
  router.add("POST", "/admin/feedback", route([this](const Request& r, const PathParams&) { return feedback_add(r); }));

  router.add("GET", "/admin/keys", route([this](const Request& r, const PathParams&) { return keys_list(r); }));
  router.add("POST", "/admin/keys", route([this](const Request& r, const PathParams&) { return keys_set(r); }));
  router.add("POST", "/admin/keys/{provider}/probe", route([this, param](const Request&, const PathParams& p) {
               return key_probe(param(p, "provider"));
             }));

  router.add("GET", "/admin/metrics", route([this](const Request& r, const PathParams&) { return metrics(r); }));
  router.add("GET", "/admin/receipts", route([this](const Request& r, const PathParams&) { return receipts(r); }));
}

// stop_lane runs first so each demo lane gets state, pid and last_error fields. The lanes are then
// started with running_ already true, so both come up ready with consecutive pids.
void AdminApi::seed_demo() {
  std::lock_guard lock(mutex_);
  lanes_.push_back(json{{"id", "chat"},
                        {"model", "qwen2.5-7b-instruct-q4_k_m.gguf"},
                        {"port", 11501},
                        {"role", "chat"},
                        {"color", "#7ee0c3"},
                        {"footprint_mb", 5120}});
  lanes_.push_back(json{{"id", "embed"},
                        {"model", "nomic-embed-text-v1.5.f16.gguf"},
                        {"port", 11502},
                        {"role", "embed"},
                        {"footprint_mb", 640}});
  for (auto& lane : lanes_) stop_lane(lane);
  fleets_.push_back(json{{"id", "default"},
                         {"name", "Default"},
                         {"description", "Both demo lanes"},
                         {"builtin", true},
                         {"lanes", json::array({"chat", "embed"})}});
  active_fleet_ = "default";
  running_ = true;
  for (auto& lane : lanes_) start_lane(lane);
  receipts_.push_back(json{{"schema", "veltrane.compute_receipt.v1"},
                           {"lane", "chat"},
                           {"model", "qwen2.5-7b-instruct-q4_k_m.gguf"},
                           {"tokens_in", 412},
                           {"tokens_out", 128},
                           {"ms", 2150}});
}

// ----- Test access -----

json AdminApi::status_document() const {
  // Returns a copy built under the lock, so tests can read it after the lock is released.
  std::lock_guard lock(mutex_);
  return status_locked();
}

// Returns a copy of the first lane whose id matches, not a reference into lanes_.
std::optional<json> AdminApi::lane(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lanes_) {
    if (lane_id(l) == id) return l;
  }
  return std::nullopt;
}

std::optional<json> AdminApi::fleet(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : fleets_) {
    if (f.value("id", std::string{}) == id) return f;
  }
  return std::nullopt;
}

std::vector<json> AdminApi::feedback() const {
  std::lock_guard lock(mutex_);
  return feedback_;
}

std::set<std::string> AdminApi::providers_with_keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

void AdminApi::add_receipt(json receipt) {
  std::lock_guard lock(mutex_);
  receipts_.push_back(std::move(receipt));
}

// A count of zero or less removes the entry, so metrics and fleet_activate only ever see lanes
// with positive in-flight counts.
void AdminApi::set_inflight(const std::string& lane, int count) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    inflight_.erase(lane);
  } else {
    inflight_[lane] = count;
  }
}

// ----- State helpers (lock held) -----

json AdminApi::status_locked() const {
  // keys_ is a std::set, so configured providers are listed in sorted order.
  json configured = json::array();
  for (const auto& p : keys_) configured.push_back(p);
  return json{{"standin", true},
              {"running", running_},
              {"backend", backend_},
              {"models_dir", models_dir_},
              {"lanes", lanes_},
              {"active_fleet", active_fleet_ ? json(*active_fleet_) : json(nullptr)},
              {"keys", json{{"configured", configured}}}};
}

// Returns a pointer into lanes_. Any push_back or erase on lanes_ can invalidate it, so callers
// use it before changing the vector.
json* AdminApi::find_lane(std::string_view id) {
  for (auto& l : lanes_) {
    if (lane_id(l) == id) return &l;
  }
  return nullptr;
}

json* AdminApi::find_fleet(std::string_view id) {
  for (auto& f : fleets_) {
    if (f.value("id", std::string{}) == id) return &f;
  }
  return nullptr;
}

// A lane "starts" when its document names a model; nothing is run.
void AdminApi::start_lane(json& lane) {
  // Only a non-empty string model starts a lane. A missing, non-string or empty model puts the
  // lane in "error" with the no_model message, and logs the failure.
  const auto model = lane.find("model");
  if (model == lane.end() || !model->is_string() || model->get<std::string>().empty()) {
    lane["state"] = "error";
    lane["pid"] = nullptr;
    lane["last_error"] = no_model(lane_id(lane));
    lane_log(lane_id(lane), "start failed: " + lane["last_error"].get<std::string>());
    return;
  }
  // Each successful start takes a fresh pid. If next_pid_ is 100, this lane gets 100 and the next
  // start gets 101, so a restart always changes the pid.
  const unsigned pid = next_pid_++;
  lane["state"] = "ready";
  lane["pid"] = pid;
  lane["last_error"] = nullptr;
  lane_log(lane_id(lane), "started " + model->get<std::string>() + " (pid " + std::to_string(pid) + ")");
}

// last_error is kept when already present, so a failed start's message survives a later stop. A
// "stopped" line is logged only when the lane was actually ready.
void AdminApi::stop_lane(json& lane) {
  const bool was_ready = lane_ready(lane);
  lane["state"] = "stopped";
  lane["pid"] = nullptr;
  if (!lane.contains("last_error")) lane["last_error"] = nullptr;
  if (was_ready) lane_log(lane_id(lane), "stopped");
}

// operator[] creates the lane's log on its first line; lane_remove and lane_rename are the places
// that drop or move it.
void AdminApi::lane_log(const std::string& id, std::string line) { lane_logs_[id].push_back(std::move(line)); }

// ----- Routes (lock held by the route wrapper) -----

Response AdminApi::status(const Request&) { return json_reply(200, status_locked()); }

// Ready lanes keep their pids, and lanes left in "error" are tried again. The active fleet is not
// consulted, so every enabled lane is started.
Response AdminApi::up(const Request&) {
  running_ = true;
  for (auto& lane : lanes_) {
    if (!lane_disabled(lane) && !lane_ready(lane)) start_lane(lane);
  }
  return json_reply(200, json{{"ok", true}, {"running", true}});
}

// Disabled lanes are stopped as well, which gives every lane the "stopped" state.
Response AdminApi::down(const Request&) {
  running_ = false;
  for (auto& lane : lanes_) stop_lane(lane);
  return json_reply(200, json{{"ok", true}, {"running", false}});
}

// Only counts reloads; no lane or document is touched.
Response AdminApi::reload(const Request&) {
  ++reloads_;
  return json_reply(200, json{{"ok", true}, {"reloads", reloads_}});
}

Response AdminApi::lanes_list(const Request&) { return json_reply(200, json{{"lanes", lanes_}}); }

// The id is checked before anything is stored, so a bad id leaves lanes_ unchanged.
Response AdminApi::lane_upsert(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  if (!body->is_object()) return error_reply(400, body_must_be_object("lane"));
  const auto id = body->find("id");
  if (id == body->end() || !id->is_string() || !strict_lane_id(id->get<std::string>())) {
    return error_reply(400, invalid_lane_id());
  }
  // The daemon owns a lane's run state; a document cannot set it.
  json lane = *body;
  // Removing these keys means stop_lane below fills them afresh, and last_error starts out null
  // rather than copied from the body.
  lane.erase("state");
  lane.erase("pid");
  lane.erase("last_error");
  // An id match replaces the whole lane document in place, keeping its position in lanes_. No
  // fields are merged.
  json* existing = find_lane(id->get<std::string>());
  if (existing) {
    // Read before the first stop, because stop_lane makes every lane not ready.
    const bool was_ready = lane_ready(*existing);
    // Stopping the old document logs "stopped" if it was running. The second stop only gives the
    // new document its run fields, since it has no state and logs nothing.
    stop_lane(*existing);
    *existing = std::move(lane);
    stop_lane(*existing);
    // A rewritten lane runs again if it ran before or the daemon is up,
    // unless the new document disables it.
    if (!lane_disabled(*existing) && (was_ready || running_)) start_lane(*existing);
  } else {
    // A new lane is appended and starts only while the daemon is up. Unlike a rewrite, it has no
    // earlier run to return to.
    lanes_.push_back(std::move(lane));
    existing = &lanes_.back();
    stop_lane(*existing);
    if (running_ && !lane_disabled(*existing)) start_lane(*existing);
  }
  // The reply echoes the stored lane, including its new state and pid.
  json reply{{"ok", true}, {"lane", *existing}};
  // A lane that was written but did not start says why.
  if ((*existing)["last_error"].is_string()) reply["error"] = (*existing)["last_error"];
  return json_reply(200, reply);
}

// All ids and colors are checked in a first pass before any lane changes, so one bad entry rejects
// the whole request and nothing is applied.
Response AdminApi::lane_colors(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const auto colors = body->is_object() ? body->find("colors") : body->end();
  if (colors == body->end() || !colors->is_object()) return error_reply(400, colors_invalid());
  // A non-string, non-null color gives 400 and an unknown lane id gives 404, whichever entry comes
  // first.
  for (const auto& [id, color] : colors->items()) {
    if (!color.is_string() && !color.is_null()) return error_reply(400, colors_invalid());
    if (!find_lane(id)) return error_reply(404, unknown_lane(id));
  }
  json applied = json::object();
  // The first pass guarantees every id is found, so the dereference here cannot meet a null
  // pointer.
  for (const auto& [id, color] : colors->items()) {
    json& lane = *find_lane(id);
    if (color.is_null()) {
      lane.erase("color");
    } else {
      lane["color"] = color;
    }
    applied[id] = color;
  }
  return json_reply(200, json{{"ok", true}, {"colors", applied}});
}

Response AdminApi::lane_remove(const std::string& id) {
  const auto it = std::find_if(lanes_.begin(), lanes_.end(), [&](const json& l) { return lane_id(l) == id; });
  if (it == lanes_.end()) return error_reply(404, unknown_lane(id));
  // The lane's log is discarded with it. Fleets that list the id keep it, and activating such a
  // fleet then reports the id as missing.
  lanes_.erase(it);
  lane_logs_.erase(id);
  return json_reply(200, json{{"ok", true}, {"removed", id}});
}

Response AdminApi::lane_log_tail(const Request& request, const std::string& id) {
  if (!find_lane(id)) return error_reply(404, unknown_lane(id));
  // A malformed tail gives 400, but only after the lane is known to exist.
  auto tail = number_param(request, "tail");
  if (!tail) return error_reply(400, tail.error());
  // The tail counts lines.
  const auto& lines = lane_logs_[id];
  // No tail returns the whole log, and a tail past the end is clamped. With 5 lines, tail=2
  // returns the last 2 lines and tail=0 returns an empty body.
  const std::size_t n = std::min(tail->value_or(lines.size()), lines.size());
  std::string out;
  // Each returned line ends with a newline, including the last one.
  for (auto it = lines.end() - static_cast<std::ptrdiff_t>(n); it != lines.end(); ++it) {
    out += *it;
    out += '\n';
  }
  return text_reply(200, std::move(out));
}

// The target name is validated before the lane is looked up. A bad new name therefore gives 400
// even when the old id does not exist.
Response AdminApi::lane_rename(const Request& request, const std::string& id) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const auto to = body->is_object() ? body->find("to") : body->end();
  if (to == body->end() || !to->is_string() || !strict_lane_id(to->get<std::string>())) {
    return error_reply(400, invalid_lane_id());
  }
  json* lane = find_lane(id);
  if (!lane) return error_reply(404, unknown_lane(id));
  const std::string target = to->get<std::string>();
  // Renaming a lane to its own id is allowed and rewrites nothing visible. Taking another lane's
  // id gives 409.
  if (target != id && find_lane(target)) return error_reply(409, lane_exists(target));
  (*lane)["id"] = target;
  // The log node is moved to the new key without copying its lines; a lane that has no log yet is
  // skipped.
  if (auto logs = lane_logs_.extract(id)) {
    logs.key() = target;
    lane_logs_.insert(std::move(logs));
  }
  // Fleets follow the new name.
  for (auto& f : fleets_) {
    // Fleets without a lanes array are left alone. Every matching member of the others is
    // rewritten, including built-in fleets.
    auto lanes = f.find("lanes");
    if (lanes == f.end() || !lanes->is_array()) continue;
    for (auto& member : *lanes) {
      if (member == id) member = target;
    }
  }
  return json_reply(200, json{{"ok", true}, {"id", target}});
}

// The body is checked before the lane lookup, so a bad color gives 400 even for an unknown lane.
Response AdminApi::lane_color(const Request& request, const std::string& id) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const auto color = body->is_object() ? body->find("color") : body->end();
  if (color == body->end() || (!color->is_string() && !color->is_null())) return error_reply(400, color_invalid());
  json* lane = find_lane(id);
  if (!lane) return error_reply(404, unknown_lane(id));
  // A null color removes the field rather than storing null, and the reply echoes the null.
  if (color->is_null()) {
    lane->erase("color");
  } else {
    (*lane)["color"] = *color;
  }
  return json_reply(200, json{{"ok", true}, {"id", id}, {"color", *color}});
}

Response AdminApi::lane_action(const std::string& id, const std::string& action) {
  // Unknown actions are rejected before the lane lookup, so "/admin/lanes/nope/fly" gives the
  // action error, not the lane error.
  static const std::set<std::string, std::less<>> kActions = {"start", "stop", "restart", "enable", "disable", "probe"};
  if (!kActions.count(action)) return error_reply(404, unknown_lane_action(action));
  json* lane = find_lane(id);
  if (!lane) return error_reply(404, unknown_lane(id));

  // A probe only reports; ready is true only in the "ready" state.
  if (action == "probe") {
    const bool ready = lane_ready(*lane);
    return json_reply(200, json{{"ok", true},
                                {"id", id},
                                {"probe", json{{"ok", ready}, {"state", (*lane)["state"]}}}});
  }
  // start behaves like restart: the lane is always stopped and started again with a new pid.
  // Neither running_ nor the disabled flag is checked here.
  if (action == "start" || action == "restart") {
    stop_lane(*lane);
    start_lane(*lane);
  } else if (action == "stop") {
    stop_lane(*lane);
  } else if (action == "enable") {
    (*lane)["disabled"] = false;
  } else if (action == "disable") {
    (*lane)["disabled"] = true;
    // Disabling also stops the lane, while enable only clears the flag and leaves the lane stopped
    // until another start.
    stop_lane(*lane);
  }
  json reply{{"ok", true}, {"id", id}, {"state", (*lane)["state"]}};
  // After a failed start the reply carries the no_model message next to the "error" state.
  if ((*lane)["last_error"].is_string()) reply["error"] = (*lane)["last_error"];
  return json_reply(200, reply);
}

Response AdminApi::fleets_list(const Request&) {
  return json_reply(200, json{{"fleets", fleets_},
                              {"active", active_fleet_ ? json(*active_fleet_) : json(nullptr)}});
}

// Lane names are only checked to be strings. They are not matched against lanes_ here;
// fleet_activate checks them later.
Response AdminApi::fleet_save(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  if (!body->is_object()) return error_reply(400, body_must_be_object("fleet"));
  const auto id = body->find("id");
  if (id == body->end() || !id->is_string() || !fleet_id(id->get<std::string>())) {
    return error_reply(400, invalid_fleet_id());
  }
  const auto lanes = body->find("lanes");
  if (lanes != body->end()) {
    if (!lanes->is_array() ||
        !std::all_of(lanes->begin(), lanes->end(), [](const json& l) { return l.is_string(); })) {
      return error_reply(400, fleet_lanes_invalid());
    }
  }
  json fleet = *body;
  // A fleet saved without lanes gets an empty list, so later readers always find an array.
  if (!fleet.contains("lanes")) fleet["lanes"] = json::array();
  // The body's own builtin value is overwritten, so a saved fleet can always be deleted or
  // replaced later.
  fleet["builtin"] = false;  // only the daemon makes built-in fleets
  json* existing = find_fleet(id->get<std::string>());
  if (existing) {
    // A user fleet is fully replaced by the new body; built-in fleets reject the write with 409.
    if (existing->value("builtin", false)) return error_reply(409, fleet_builtin(id->get<std::string>()));
    *existing = fleet;
  } else {
    fleets_.push_back(fleet);
  }
  return json_reply(200, json{{"ok", true}, {"fleet", fleet}});
}

Response AdminApi::fleet_delete(const std::string& id) {
  const auto it = std::find_if(fleets_.begin(), fleets_.end(),
                               [&](const json& f) { return f.value("id", std::string{}) == id; });
  if (it == fleets_.end()) return error_reply(404, unknown_fleet(id));
  // Built-in fleets stay for the daemon's lifetime.
  if (it->value("builtin", false)) return error_reply(409, fleet_builtin(id));
  fleets_.erase(it);
  // Deleting the active fleet leaves no fleet active; lanes keep whatever state they had.
  if (active_fleet_ == id) active_fleet_.reset();
  return json_reply(200, json{{"ok", true}, {"removed", id}});
}

// The body must parse as JSON even though only an optional force flag is read from it. A
// non-object body simply means no force.
Response AdminApi::fleet_activate(const Request& request, const std::string& id) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const bool force = body->is_object() && body->value("force", false);
  json* fleet = find_fleet(id);
  if (!fleet) return error_reply(404, unknown_fleet(id));

  // A set drops duplicate members, so a lane listed twice is checked and started once.
  std::set<std::string, std::less<>> members;
  for (const auto& l : fleet->value("lanes", json::array())) members.insert(l.get<std::string>());

  // Lanes the daemon does not have, or that name no model, cannot come up.
  json missing = json::array();
  // A lane counts as missing when it is absent or its model is not a string. An empty model string
  // passes here, but start_lane then puts that lane in error.
  for (const auto& member : members) {
    const json* lane = find_lane(member);
    if (!lane || !lane->value("model", json()).is_string()) missing.push_back(member);
  }
  // The missing check comes first and force does not override it.
  if (!missing.empty()) {
    return json_reply(409, json{{"error", kModelsMissing},
                                {"missing", missing},
                                {"detail", "some lanes of the fleet have no model"}});
  }
  // Lanes that would stop while serving requests.
  json busy = json::object();
  for (const auto& lane : lanes_) {
    const auto in = inflight_.find(lane_id(lane));
    // Only lanes that would be stopped are counted: ready lanes outside the fleet that have
    // in-flight requests.
    if (!members.count(lane_id(lane)) && lane_ready(lane) && in != inflight_.end()) busy[in->first] = in->second;
  }
  // For example, activating a fleet of just "chat" while "embed" is ready with 2 in flight gives
  // 409 with inflight {"embed": 2}. With force, embed is stopped instead.
  if (!busy.empty() && !force) {
    return json_reply(409, json{{"error", kFleetBusy},
                                {"inflight", busy},
                                {"detail", "lanes outside the fleet are serving requests"}});
  }

  // The fleet becomes active even when the daemon is down; its members then stay stopped until up
  // starts every enabled lane.
  active_fleet_ = id;
  json started = json::array();
  json stopped = json::array();
  for (auto& lane : lanes_) {
    const bool member = members.count(lane_id(lane)) > 0;
    // Non-member lanes in "error" or "stopped" are left alone and do not appear in stopped.
    if (!member && lane_ready(lane)) {
      stop_lane(lane);
      stopped.push_back(lane_id(lane));
    } else if (member && running_ && !lane_ready(lane) && !lane_disabled(lane)) {
      // Ready members keep their pids; only members that are not running are started.
      start_lane(lane);
      started.push_back(lane_id(lane));
    }
  }
  return json_reply(200, json{{"ok", true}, {"active", id}, {"started", started}, {"stopped", stopped}});
}

Response AdminApi::document_get(const json& doc, std::string_view key) {
  return json_reply(200, json{{std::string(key), doc}});
}

// Writes merge into the stored document (members set to null are removed),
// so that the page's patches combine.
Response AdminApi::document_set(const Request& request, json& doc, std::string_view key) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  if (!body->is_object()) return error_reply(400, body_must_be_object(key));
  // A stored value that is not an object is replaced by an empty object first. Otherwise a merge
  // patch would replace it outright rather than merge into it.
  if (!doc.is_object()) doc = json::object();
  // Uses JSON merge patch: with {"a":1,"b":2} stored, the patch {"b":null,"c":3} leaves
  // {"a":1,"c":3}. Nested objects merge the same way, and arrays are replaced whole.
  doc.merge_patch(*body);
  return json_reply(200, json{{"ok", true}, {std::string(key), doc}});
}

Response AdminApi::feedback_add(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  if (!body->is_object()) return error_reply(400, body_must_be_object("feedback"));
  // The whole body object is kept as sent; count is the new total after this entry.
  feedback_.push_back(*body);
  return json_reply(200, json{{"ok", true}, {"count", feedback_.size()}});
}

Response AdminApi::keys_list(const Request&) {
  json keys = json::array();
  // Only providers with a key are kept, so every listed entry reads configured true.
  for (const auto& p : keys_) keys.push_back(json{{"provider", p}, {"configured", true}});
  return json_reply(200, json{{"keys", keys}});
}

// Only whether a provider has a key is kept; the value is dropped here.
Response AdminApi::keys_set(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  const bool shaped = body->is_object() && body->contains("provider") && (*body)["provider"].is_string() &&
                      body->contains("value") && (*body)["value"].is_string();
  if (!shaped) return error_reply(400, key_body_invalid());
  // The name is passed through text::trim before the name check, and that result is what is stored
  // and echoed.
  const std::string provider(text::trim((*body)["provider"].get<std::string>()));
  if (!provider_name(provider)) return error_reply(400, provider_invalid());
  // An empty value clears the provider's key. Any non-empty value marks it set, and repeating
  // either request changes nothing.
  const bool set = !(*body)["value"].get<std::string>().empty();
  if (set) {
    keys_.insert(provider);
  } else {
    keys_.erase(provider);
  }
  return json_reply(200, json{{"ok", true}, {"provider", provider}, {"configured", set}});
}

Response AdminApi::key_probe(const std::string& provider) {
  if (!provider_name(provider)) return error_reply(400, provider_invalid());
  // Whether the key exists decides both ok and the status inside the body; the HTTP status is 200
  // either way.
  const bool set = keys_.count(provider) > 0;
  // No provider is contacted: the probe only reports whether a key is set.
  json probe{{"ok", set},
             {"status", set ? 200 : 401},
             {"detail", set ? "key present (not checked with the provider)" : "no key set"}};
  return json_reply(200, json{{"provider", provider}, {"probe", probe}});
}

Response AdminApi::metrics(const Request&) {
  // Counts lanes in the "ready" state at the moment of the request.
  const auto ready = std::count_if(lanes_.begin(), lanes_.end(), [](const json& l) { return lane_ready(l); });
  json inflight = json::object();
  for (const auto& [lane, n] : inflight_) inflight[lane] = n;
  // admin_requests includes this metrics request, since the route wrapper counts it before calling
  // the handler.
  return json_reply(200, json{{"admin_requests", requests_},
                              {"running", running_},
                              {"lanes_total", lanes_.size()},
                              {"lanes_ready", ready},
                              {"inflight", inflight},
                              {"feedback_total", feedback_.size()},
                              {"receipts_total", receipts_.size()}});
}

Response AdminApi::receipts(const Request& request) {
  auto limit = number_param(request, "limit");
  if (!limit) return error_reply(400, limit.error());
  // No limit returns at most 100 receipts and limit=0 returns none. total is always the full
  // count, so a client can tell when the list was cut short.
  const std::size_t n = std::min(limit->value_or(100), receipts_.size());
  json list = json::array();
  // Walks from the back, so the newest receipts come first.
  for (auto it = receipts_.rbegin(); it != receipts_.rbegin() + static_cast<std::ptrdiff_t>(n); ++it) {
    list.push_back(*it);
  }
  return json_reply(200, json{{"receipts", list}, {"total", receipts_.size()}});
}

}  // namespace veltrane::standin
