// A page message as the native side reads it, on any text: the key check
// reads nothing past the key; the call reader never throws and refuses what
// is nested past the limit; an accepted call's arguments are an object, its
// channels are members of it, and any answer written from its arguments is
// JSON that reads back.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge_protocol.hpp"
#include "brisel/invoke.hpp"
#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace protocol = brisel::protocol;

  protocol::PageKey key;
  FUZZ_CHECK(!key.opens(text));
  const std::string current = key.renew();
  FUZZ_CHECK(key.opens(current + std::string(text)));
  if (text.size() >= current.size()) FUZZ_CHECK(key.opens(text) == (text.substr(0, current.size()) == current));

  auto call = protocol::parse_call(text);
  if (veltrane::json_nesting_exceeds(text)) {
    FUZZ_CHECK(!call);
    FUZZ_CHECK(call.error() == veltrane::json_too_deep_error());
  }
  if (!call) return 0;
  FUZZ_CHECK(call->args.is_object());
  for (const auto& [name, id] : call->channels) {
    FUZZ_CHECK(call->args.contains(name));
    FUZZ_CHECK(call->args[name].at(brisel::kChannelMarker).get<std::uint64_t>() == id);
  }
  const std::string answer = protocol::answer_text(true, call->args, {{1, 2}});
  auto back = veltrane::parse_ordered_json(answer);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->at("ok").get<bool>());
  const std::string event = protocol::event_item(call->cmd, call->args).value_or("");
  FUZZ_CHECK(veltrane::parse_ordered_json(event).has_value());
  return 0;
}
