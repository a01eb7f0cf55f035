#include "mobile/relay.hpp"

#include <atomic>
#include <cstdint>

namespace veltrane::runtime::mobile {

std::string desk_busy_text(const ordered_json& event) {
  json out = json::object();
  std::string kind;
  if (auto it = event.find("kind"); it != event.end() && it->is_string()) kind = it->get<std::string>();
  out["kind"] = kind;
  out["reason"] = kDeskBusyReason;
  if (auto payload = event.find("payload"); payload != event.end() && payload->is_object()) {
    if (auto id = payload->find("request_id");
        id != payload->end() && id->is_string() && id->get_ref<const std::string&>().size() <= kMaxEchoedRequestId) {
      out["request_id"] = id->get<std::string>();
    }
  }
  out["type"] = "error";
  return dump_json(out);
}

std::string next_relay_source() {
  static std::atomic<std::uint64_t> next{0};
  return "mobile-ws:" + std::to_string(++next);
}

}  // namespace veltrane::runtime::mobile
