#pragma once
// The daemon's administrative API as the stand-in fakes it: state that
// changes with the calls, replies in the shapes the desktop program reads.
//
// What is real: lanes, fleets, keys, app policy, setpoints, feedback and
// receipts are kept in memory and change as the routes say; every error is a
// non-2xx status with {"error": text}. What is faked: no model server is
// ever started (a lane "starts" when its document names a `model`, and gets a
// made-up pid), no model file is looked at, a key probe contacts no provider
// (it only says whether a key is set), and key values are not kept at all
// (only which providers have one), so nothing lists or logs them.
//
// Thread-safe: one lock around the whole state; routes run on connection
// threads.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin/http.hpp"
#include "standin/router.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::standin {

class AdminApi {
 public:
  AdminApi();

  // Adds every /admin/ route to the router.
  void mount(Router& router);

  // A small starting state for `make run`: two lanes (up), one built-in
  // fleet, one receipt.
  void seed_demo();

  // For tests: read and steer the state without a request.
  json status_document() const;
  std::optional<json> lane(std::string_view id) const;
  std::optional<json> fleet(std::string_view id) const;
  std::vector<json> feedback() const;
  std::set<std::string> providers_with_keys() const;
  void add_receipt(json receipt);
  // Requests the lane is serving; a fleet switch that would stop a lane with
  // some is refused unless forced.
  void set_inflight(const std::string& lane, int count);

 private:
  json status_locked() const;
  json* find_lane(std::string_view id);
  json* find_fleet(std::string_view id);
  void start_lane(json& lane);
  void stop_lane(json& lane);
  void lane_log(const std::string& id, std::string line);

  Response status(const Request&);
  Response up(const Request&);
  Response down(const Request&);
  Response reload(const Request&);
  Response lanes_list(const Request&);
  Response lane_upsert(const Request&);
  Response lane_colors(const Request&);
  Response lane_remove(const std::string& id);
  Response lane_log_tail(const Request&, const std::string& id);
  Response lane_rename(const Request&, const std::string& id);
  Response lane_color(const Request&, const std::string& id);
  Response lane_action(const std::string& id, const std::string& action);
  Response fleets_list(const Request&);
  Response fleet_save(const Request&);
  Response fleet_delete(const std::string& id);
  Response fleet_activate(const Request&, const std::string& id);
  Response document_get(const json& doc, std::string_view key);
  Response document_set(const Request&, json& doc, std::string_view key);
  Response feedback_add(const Request&);
  Response keys_list(const Request&);
  Response keys_set(const Request&);
  Response key_probe(const std::string& provider);
  Response metrics(const Request&);
  Response receipts(const Request&);

  mutable std::mutex mutex_;
  bool running_ = false;
  std::string backend_ = "standin";
  std::string models_dir_ = "/var/lib/veltrane/models";
  std::vector<json> lanes_;  // in the order they were added
  std::map<std::string, std::vector<std::string>, std::less<>> lane_logs_;
  std::vector<json> fleets_;  // in the order they were saved
  std::optional<std::string> active_fleet_;
  std::set<std::string> keys_;
  json app_policy_;  // null until written
  json setpoints_;   // null until written
  std::vector<json> feedback_;
  std::vector<json> receipts_;  // oldest first
  std::map<std::string, int, std::less<>> inflight_;
  std::size_t requests_ = 0;
  std::size_t reloads_ = 0;
  unsigned next_pid_ = 41001;
};

}  // namespace veltrane::standin
