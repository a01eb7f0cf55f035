#include "mobile/session_core.hpp"

#include <set>
#include <string>
#include <utility>

#include "mobile/lock_order.hpp"
#include "mobile/relay.hpp"

namespace veltrane::runtime::mobile {

std::string error_text(std::string_view reason) {
  json out = json::object();
  out["reason"] = reason;
  out["type"] = "error";
  return dump_json(out);
}

std::string ack_text(std::string_view kind) {
  json out = json::object();
  out["kind"] = kind;
  out["type"] = "ack";
  return dump_json(out);
}

std::string paired_text(std::string_view device_id) {
  json out = json::object();
  out["device_id"] = device_id;
  out["type"] = "paired";
  return dump_json(out);
}

std::string phone_text(const ordered_json& value) { return dump_json(to_sorted(value)); }

FrameResult SessionCore::on_text(std::string_view text) {
  FrameResult result;
  // Not JSON, or deeper than the limit: null.
  ordered_json message = nullptr;
  if (auto parsed = parse_ordered_json(text)) message = std::move(*parsed);
  std::string kind;
  if (message.is_object()) {
    auto it = message.find("type");
    if (it != message.end() && it->is_string()) kind = it->get<std::string>();
  }

  if (paired_) {
    if (text.size() > max_command_bytes(kind)) {
      result.replies.push_back(too_large_text(kind, message));
      return result;
    }
    ordered_json event = ordered_json::object();
    if (!address_.empty()) event["address"] = address_;
    event["device_id"] = *device_id_;
    event["kind"] = kind;
    event["payload"] = std::move(message);
    result.event = std::move(event);
    // A phone sends the same few kinds again and again: the ack of the last
    // kind is kept rather than written anew for every frame.
    if (!last_ack_ || kind != last_kind_) {
      last_ack_ = ack_text(kind);
      last_kind_ = std::move(kind);
    }
    result.replies.push_back(*last_ack_);
    return result;
  }
  if (kind != "pair") {
    result.replies.push_back(error_text("not_paired"));
    result.end = true;
    return result;
  }

  struct Snapshot {
    bool enabled;
    std::string code;
  };
  const Snapshot current = pairing_->read([](const PairingState& p) {
    LockHeld held(LockId::Pairing);
    return Snapshot{p.enabled, p.code};
  });
  if (!current.enabled) {
    result.replies.push_back(error_text("pairing_off"));
    result.end = true;
    return result;
  }
  std::string offered;
  if (auto it = message.find("code"); it != message.end() && it->is_string()) offered = it->get<std::string>();
  if (offered.empty() || offered != current.code) {
    result.replies.push_back(error_text("bad_pair_code"));
    result.end = true;
    return result;
  }

  std::string id = kDefaultDeviceId;
  if (auto it = message.find("device_id"); it != message.end() && it->is_string()) id = it->get<std::string>();
  if (id.size() > kMaxDeviceIdBytes) {
    result.replies.push_back(error_text("device_id_too_long"));
    result.end = true;
    return result;
  }
  paired_ = true;
  device_id_ = id;
  const std::set<std::string> live = live_devices_ ? live_devices_() : std::set<std::string>{};
  pairing_->write([&](PairingState& p) {
    LockHeld held(LockId::Pairing);
    record_pairing(p, id, live);
  });
  result.paired_now = true;
  result.replies.push_back(paired_text(id));
  return result;
}

}  // namespace veltrane::runtime::mobile
