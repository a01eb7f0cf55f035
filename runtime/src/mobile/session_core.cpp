#include "mobile/session_core.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// True when JSON's writer writes the text as it is: ASCII from the space on
// (delete too) without a quote or a backslash (a file's Base64, most of what
// the desk sends).
bool plain_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c <= 0x7f && c != '"' && c != '\\';
  });
}

// Writes `value` compactly with every object's members in ascending byte
// order of their keys, as `dump_json(to_sorted(value))` would, without the
// sorted copy of the whole value or a pass through JSON's writer for plain
// text: a message may be tens of MB. The value was parsed within the depth
// bound, which bounds the recursion.
void write_sorted(const ordered_json& value, std::string& out) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      std::vector<ordered_json::const_iterator> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        write_sorted(ordered_json(members[i].key()), out);
        out += ':';
        write_sorted(members[i].value(), out);
      }
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        write_sorted(value[i], out);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (plain_text(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
      }
      out += dump_json(value);
      return;
    }
    default:
      out += dump_json(value);
      return;
  }
}

}  // namespace

std::string phone_text(const ordered_json& value) {
  std::string out;
  write_sorted(value, out);
  return out;
}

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

  std::string id = kDefaultDeviceId;
  if (auto it = message.find("device_id"); it != message.end() && it->is_string()) id = it->get<std::string>();
  struct Snapshot {
    bool enabled;
    std::string code;
    bool listed;
  };
  const Snapshot current = pairing_->read([&](const PairingState& p) {
    LockHeld held(LockId::Pairing);
    return Snapshot{p.enabled, p.code,
                    std::find(p.paired_devices.begin(), p.paired_devices.end(), id) != p.paired_devices.end()};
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

  if (id.size() > kMaxDeviceIdBytes) {
    result.replies.push_back(error_text("device_id_too_long"));
    result.end = true;
    return result;
  }
  // An id the record lists is a phone that paired before: it pairs again
  // whatever the pace. Any other takes a turn of its address.
  if (!current.listed && pace_ && !pace_->take(address_)) {
    result.replies.push_back(error_text("too_many_new_phones"));
    result.end = true;
    return result;
  }
  paired_ = true;
  device_id_ = id;
  const std::set<std::string> live = live_devices_ ? live_devices_() : std::set<std::string>{};
  pairing_->write([&](PairingState& p) {
    LockHeld held(LockId::Pairing);
    record_pairing(p, id, live, address_);
  });
  result.paired_now = true;
  result.replies.push_back(paired_text(id));
  return result;
}

}  // namespace veltrane::runtime::mobile
