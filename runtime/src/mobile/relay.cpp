/*
 * Builds the texts a phone gets in place of an ack when its command is refused, picks each command
 * kind's size bound, and names each session's share of the page's queue. Every refusal goes
 * through `refusal_text`, and the event forms look up the request id in the event's payload.
 */
#include "mobile/relay.hpp"

#include <atomic>
#include <cstdint>

namespace veltrane::runtime::mobile {

namespace {

std::string refusal_text(std::string_view kind, std::string_view reason, const ordered_json& message) {
  json out = json::object();
  out["kind"] = kind;
  out["reason"] = reason;
  if (message.is_object()) {
    if (auto id = message.find("request_id");
        id != message.end() && id->is_string() && id->get_ref<const std::string&>().size() <= kMaxEchoedRequestId) {
      out["request_id"] = id->get<std::string>();
    }
  }
  out["type"] = "error";
  return dump_json(out);
}

// A missing or non-string kind gives an empty kind. A missing payload is passed as a static null,
// which outlives the reference and yields no request id.
std::string event_refusal_text(const ordered_json& event, std::string_view reason) {
  std::string kind;
  if (auto it = event.find("kind"); it != event.end() && it->is_string()) kind = it->get<std::string>();
  static const ordered_json kNone = nullptr;
  auto payload = event.find("payload");
  return refusal_text(kind, reason, payload != event.end() ? *payload : kNone);
}

}  // namespace

std::size_t max_command_bytes(std::string_view kind) {
  if (kind == "content.file") return kMaxFileCommandBytes;
  if (kind == "queue.submit" || kind == "queue.preview" || kind == "lane.colors") return kMaxLargeCommandBytes;
  return kMaxCommandBytes;
}

std::string desk_busy_text(const ordered_json& event) { return event_refusal_text(event, kDeskBusyReason); }

std::string phone_behind_text(const ordered_json& event) { return event_refusal_text(event, kPhoneBehindReason); }

std::string too_large_text(std::string_view kind, const ordered_json& message) {
  return refusal_text(kind, kTooLargeReason, message);
}

// The counter is bumped before use, so the first name is "mobile-ws:1", and the atomic keeps names
// distinct across threads.
std::string next_relay_source() {
  static std::atomic<std::uint64_t> next{0};
  return "mobile-ws:" + std::to_string(++next);
}

}  // namespace veltrane::runtime::mobile
