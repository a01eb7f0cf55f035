// A phone session's text frames, on any bytes: the input is split at 0x00
// bytes into frames, handed in order to one session whose pairing code is
// "RT-AB12-CD34-EF56". Properties:
// - every reply is JSON whose objects' keys are in ascending byte order,
//   written compactly (its text equals the sorted compact form);
// - an unpaired session answers exactly one reply per frame and ends on
//   every frame that does not pair it; once ended nothing is fed;
// - a paired session emits one event per frame (device id, kind, payload)
//   whose kind is the payload's "type" when that is a string, and acks it
//   with the same kind; the paired devices grow by one per pairing only, up
//   to the listed bound.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mobile/session_core.hpp"
#include "veltrane/common/json.hpp"

using namespace veltrane;
using namespace veltrane::runtime;
using namespace veltrane::runtime::mobile;

namespace {

void check_sorted_compact(const std::string& text) {
  auto parsed = parse_json(text);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(dump_json(*parsed) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PairingState state;
  state.code = "RT-AB12-CD34-EF56";
  state.enabled = size % 2 == 0;
  auto pairing = std::make_shared<RwLocked<PairingState>>(state);
  SessionCore core(pairing);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::size_t pairings = 0;
  while (true) {
    const auto cut = rest.find('\0');
    const std::string_view frame = rest.substr(0, cut);
    const bool was_paired = core.paired();
    const FrameResult r = core.on_text(frame);
    for (const auto& reply : r.replies) check_sorted_compact(reply);
    FUZZ_CHECK(r.replies.size() == 1);
    if (!was_paired) {
      FUZZ_CHECK(!r.event.has_value());
      FUZZ_CHECK(r.end != r.paired_now);
      if (r.end) break;
      ++pairings;
      FUZZ_CHECK(core.device_id().has_value());
    } else {
      FUZZ_CHECK(!r.end && !r.paired_now);
      FUZZ_CHECK(r.event.has_value());
      const auto& event = *r.event;
      FUZZ_CHECK(event["device_id"] == *core.device_id());
      const auto& payload = event["payload"];
      std::string kind;
      if (payload.is_object() && payload.contains("type") && payload["type"].is_string()) {
        kind = payload["type"].get<std::string>();
      }
      FUZZ_CHECK(event["kind"] == kind);
      FUZZ_CHECK(r.replies[0] == ack_text(kind));
    }
    FUZZ_CHECK(pairing->copy().paired_devices.size() == std::min(pairings, kMaxListedPairings));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return 0;
}
