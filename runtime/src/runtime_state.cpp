#include "runtime_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>

#include "pairing.hpp"

namespace veltrane::runtime {
namespace {

// The double nearest to the shortest decimal that reads back as `f`. JSON
// writes a double as its own shortest decimal, which for this double is that
// same decimal, so the text shows the float's shortest form (0.1f -> 0.1).
ordered_json float_as_single(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  const auto parsed = std::from_chars(buf, written.ptr, d);
  if (written.ec != std::errc() || parsed.ec != std::errc()) return static_cast<double>(f);
  return d;
}

ordered_json float_widened(float f) {
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

template <class FloatForm>
ordered_json host_json(const HostSnapshot& s, FloatForm number) {
  ordered_json j = ordered_json::object();
  j["cpu_percent"] = number(s.cpu_percent);
  j["memory_percent"] = number(s.memory_percent);
  j["memory_total_mb"] = s.memory_total_mb;
  j["memory_used_mb"] = s.memory_used_mb;
  j["thermal"] = s.thermal;
  j["battery_percent"] = number(s.battery_percent);
  j["battery_charging"] = s.battery_charging;
  j["battery_present"] = s.battery_present;
  j["network_rtt_ms"] = number(s.network_rtt_ms);
  j["gpu_estimated_percent"] = number(s.gpu_estimated_percent);
  j["os"] = s.os;
  j["host_name"] = s.host_name;
  j["uptime_secs"] = s.uptime_secs;
  j["last_updated_ms"] = s.last_updated_ms;
  return j;
}

}  // namespace

namespace {

// The entry that gives way to a new pairing of `device_id`: the oldest one
// whose device is listed again after it (or is the one pairing now); else,
// of the devices without a live session, the oldest of the address holding
// the most of them; else the oldest.
std::size_t entry_to_drop(const std::vector<std::string>& list, const std::vector<std::string>& addresses,
                          const std::string& device_id, const std::set<std::string>& live) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == device_id || std::find(list.begin() + i + 1, list.end(), list[i]) != list.end()) return i;
  }
  std::map<std::string_view, std::size_t> held;
  std::size_t most = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!live.contains(list[i])) most = std::max(most, ++held[addresses[i]]);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!live.contains(list[i]) && held[addresses[i]] == most) return i;
  }
  return 0;
}

}  // namespace

void forget_pairings(PairingState& state, const std::string& device_id) {
  auto& list = state.paired_devices;
  auto& addresses = state.paired_addresses;
  addresses.resize(list.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == device_id) continue;
    if (kept != i) {
      list[kept] = std::move(list[i]);
      addresses[kept] = std::move(addresses[i]);
    }
    ++kept;
  }
  list.resize(kept);
  addresses.resize(kept);
}

void record_pairing(PairingState& state, std::string device_id, const std::set<std::string>& live,
                    std::string address) {
  auto& list = state.paired_devices;
  auto& addresses = state.paired_addresses;
  // A record whose list was set whole (a test's) has no addresses for it.
  addresses.resize(list.size());
  while (!list.empty() && list.size() >= kMaxListedPairings) {
    const auto at = static_cast<std::ptrdiff_t>(entry_to_drop(list, addresses, device_id, live));
    list.erase(list.begin() + at);
    addresses.erase(addresses.begin() + at);
  }
  list.push_back(std::move(device_id));
  addresses.push_back(std::move(address));
}

std::shared_ptr<RuntimeState> RuntimeState::create() {
  auto state = std::make_shared<RuntimeState>();
  state->host_snapshot = std::make_shared<RwLocked<HostSnapshot>>();
  state->pending = std::make_shared<RwLocked<std::vector<PendingRequest>>>();
  state->proxy_status = std::make_shared<RwLocked<ProxyStatus>>();
  state->pairing = std::make_shared<RwLocked<PairingState>>();
  state->pairing->write([](PairingState& p) {
    p.code = generate_pairing_code();
    p.lan_endpoint = rt_lan_endpoint();
  });
  state->local_runtime_manager = std::make_shared<MutexLocked<LocalRuntimeManager>>();
  return state;
}

ordered_json to_event_json(const HostSnapshot& s) { return host_json(s, float_as_single); }

ordered_json to_snapshot_json(const HostSnapshot& s) { return host_json(s, float_widened); }

ordered_json to_json(const ProxyStatus& s) {
  ordered_json j = ordered_json::object();
  j["status"] = s.status;
  j["message"] = s.message;
  j["baseUrl"] = s.base_url;
  j["chatUrl"] = s.chat_url;
  j["healthUrl"] = s.health_url;
  j["bound"] = s.bound;
  j["port"] = s.port;
  j["listeners"] = s.listeners;
  j["bindError"] = s.bind_error ? ordered_json(*s.bind_error) : ordered_json(nullptr);
  j["checkedAtMs"] = s.checked_at_ms;
  return j;
}

ordered_json to_json(const PendingRequest& r) {
  ordered_json headers = ordered_json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["method"] = r.method;
  j["path"] = r.path;
  j["body"] = r.body;
  j["stream"] = r.stream;
  j["headers"] = std::move(headers);
  return j;
}

ordered_json to_json(const PairingState& s) {
  ordered_json j = ordered_json::object();
  j["code"] = s.code;
  j["lan_endpoint"] = s.lan_endpoint;
  j["paired_devices"] = s.paired_devices;
  j["enabled"] = s.enabled;
  return j;
}

}  // namespace veltrane::runtime
