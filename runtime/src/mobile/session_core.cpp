#include "mobile/session_core.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// The text of an integer, as JSON's writer writes it.
template <class Int>
void write_integer(Int n, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// How long `value` is once written, each text that needs escapes (or is
// not UTF-8) counted as if it needed none and each floating-point number
// at the longest JSON's writer writes one: exact for the usual answer, so
// that its text is made in one piece. Order plays no part, so nothing is
// sorted here.
std::size_t written_size(const ordered_json& value) {
  char digits[24];
  switch (value.type()) {
    case ordered_json::value_t::object: {
      std::size_t n = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const auto& [key, member] : value.get_ref<const ordered_json::object_t&>()) {
        n += key.size() + 3 + written_size(member);
      }
      return n;
    }
    case ordered_json::value_t::array: {
      std::size_t n = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const auto& item : value) n += written_size(item);
      return n;
    }
    case ordered_json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case ordered_json::value_t::number_integer:
      return static_cast<std::size_t>(
          std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr - digits);
    case ordered_json::value_t::number_unsigned:
      return static_cast<std::size_t>(
          std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr - digits);
    case ordered_json::value_t::number_float:
      return 24;  // "-1.7976931348623157e+308"
    case ordered_json::value_t::null:
      return 4;
    default:
      return 0;
  }
}

// A text (a key or a string value) as JSON's writer writes it.
void write_text(const std::string& text, std::string& out) {
  if (plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += dump_json(ordered_json(text));
}

using Member = ordered_json::object_t::value_type;

// Up to this many members of an object are put in order in place; a larger
// object takes a list of its own.
constexpr std::size_t kMembersInPlace = 16;

void write_sorted(const ordered_json& value, std::string& out);

void write_members(const Member** members, std::size_t n, std::string& out) {
  std::sort(members, members + n, [](const Member* a, const Member* b) { return a->first < b->first; });
  out += '{';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    write_text(members[i]->first, out);
    out += ':';
    write_sorted(members[i]->second, out);
  }
  out += '}';
}

// Writes `value` compactly with every object's members in ascending byte
// order of their keys, as `dump_json(to_sorted(value))` would, without the
// sorted copy of the whole value or a pass through JSON's writer for plain
// text, integers and the literals: a message may be tens of MB, and the
// desk's small answers are many. The value was parsed within the depth
// bound, which bounds the recursion.
void write_sorted(const ordered_json& value, std::string& out) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      const auto& object = value.get_ref<const ordered_json::object_t&>();
      if (object.size() <= kMembersInPlace) {
        const Member* members[kMembersInPlace];
        std::size_t n = 0;
        for (const auto& member : object) members[n++] = &member;
        write_members(members, n, out);
        return;
      }
      std::vector<const Member*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      write_members(members.data(), members.size(), out);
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
    case ordered_json::value_t::string:
      write_text(value.get_ref<const std::string&>(), out);
      return;
    case ordered_json::value_t::number_integer:
      write_integer(value.get<std::int64_t>(), out);
      return;
    case ordered_json::value_t::number_unsigned:
      write_integer(value.get<std::uint64_t>(), out);
      return;
    case ordered_json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case ordered_json::value_t::null:
      out += "null";
      return;
    default:
      out += dump_json(value);
      return;
  }
}

}  // namespace

std::string phone_text(const ordered_json& value) {
  std::string out;
  out.reserve(written_size(value));
  write_sorted(value, out);
  return out;
}

void SessionCore::recycle(ordered_json event) {
  if (!event.is_object()) return;
  // The command itself goes now; what names the phone stays.
  if (auto payload = event.find("payload"); payload != event.end()) *payload = nullptr;
  spare_event_ = std::move(event);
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
    // The event of an earlier command, handed back once relayed, already
    // names the phone: only its kind and payload change.
    ordered_json event = std::exchange(spare_event_, nullptr);
    if (!event.is_object()) {
      event = ordered_json::object();
      event.get_ref<ordered_json::object_t&>().reserve(4);
      if (!address_.empty()) event["address"] = address_;
      event["device_id"] = *device_id_;
      event["kind"] = "";
      event["payload"] = nullptr;
    }
    event["kind"].get_ref<std::string&>() = kind;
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
