#include "mobile/commands.hpp"

#include <algorithm>
#include <string>

#include <brisel/args.hpp>
#include "mobile/lock_order.hpp"
#include "mobile/push_parts.hpp"
#include "mobile/registry.hpp"
#include "mobile/session_core.hpp"
#include "pairing.hpp"

namespace veltrane::runtime::mobile {

using brisel::ArgReader;

ordered_json pairing_answer(const PairingState& copy) {
  ordered_json out = to_json(copy);
  ordered_json connected = ordered_json::array();
  for (const auto& id : device_registry().live_devices()) connected.push_back(id);
  out["connected_devices"] = std::move(connected);
  return out;
}

Answer pairing_rotate_command(Call& c) {
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  const PairingState copy = (*state)->pairing->write([](PairingState& p) {
    LockHeld held(LockId::Pairing);
    p.code = generate_pairing_code();
    p.lan_endpoint = rt_lan_endpoint();
    return p;
  });
  return pairing_answer(copy);
}

Answer revoke_device_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string device_id = r.string("deviceId");
  if (!r.ok()) return Err{r.error()};
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  const PairingState copy = (*state)->pairing->write([&](PairingState& p) {
    LockHeld held(LockId::Pairing);
    forget_pairings(p, device_id);
    return p;
  });
  // The pairing lock is released: only now the registry's. The desk page is
  // told that the phone has gone, after the last of its commands.
  device_registry().revoke(device_id, [&] {
    push_parts().drop_device(device_id);
    c.app.emit(kMobileGoneEvent, ordered_json{{"device_id", device_id}, {"reason", kGoneRevoked}});
  });
  return pairing_answer(copy);
}

Answer mobile_push_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string device_id = r.string("deviceId");
  if (!r.ok()) return Err{r.error()};
  // The message is written from where the call holds it: it may be tens of
  // MB, and a copy of it would hold the main thread as long again.
  const brisel::json& args = c.invoke.args;
  const auto msg = args.is_object() ? args.find("msg") : args.end();
  if (msg == args.end()) {
    (void)r.any("msg");
    return Err{r.error()};
  }
  std::string text = phone_text(*msg);
  if (!device_registry().push(device_id, std::move(text))) return Err{std::string("not_paired")};
  return ordered_json(nullptr);
}

Answer mobile_push_part_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string device_id = r.string("deviceId");
  const std::uint64_t push = r.u64("push");
  const std::uint64_t index = r.u64("index");
  const bool last = r.boolean("last");
  const auto stand_in = r.opt_any("standIn");
  // The part is read where the call holds it.
  const brisel::json& args = c.invoke.args;
  const auto part = args.is_object() ? args.find("part") : args.end();
  if (r.ok() && (part == args.end() || !part->is_string())) (void)r.string("part");
  if (!r.ok()) return Err{r.error()};
  auto whole = push_parts().add(device_id, push, index, part->get_ref<const std::string&>(), last);
  // A phone that has gone takes nothing more, its answers being handed over
  // included. Looked at once the part is taken: a session that ended while
  // it was taken has left the registry before it let go of its parts, so
  // either its own letting go or this finds the part.
  if (!device_registry().reaches(device_id)) {
    push_parts().drop_device(device_id);
    return Err{std::string("not_paired")};
  }
  if (!whole) return Err{whole.error()};
  if (!*whole) return ordered_json(nullptr);
  auto message = parse_ordered_json(**whole);
  if (!message) {
    if (message.error() == json_too_deep_error()) return Err{message.error()};
    return Err{std::string("the answer handed over in parts is not JSON")};
  }
  whole->reset();
  std::string text = phone_text(*message);
  std::string stand_in_text = stand_in ? phone_text(*stand_in) : std::string();
  if (!device_registry().push(device_id, std::move(text), std::move(stand_in_text))) {
    return Err{std::string("not_paired")};
  }
  return ordered_json(nullptr);
}

}  // namespace veltrane::runtime::mobile
