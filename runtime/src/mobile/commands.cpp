#include "mobile/commands.hpp"

#include <algorithm>
#include <string>

#include <brisel/args.hpp>
#include "mobile/lock_order.hpp"
#include "mobile/registry.hpp"
#include "mobile/session_core.hpp"
#include "pairing.hpp"

namespace veltrane::runtime::mobile {

using brisel::ArgReader;

Answer pairing_rotate_command(Call& c) {
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  const PairingState copy = (*state)->pairing->write([](PairingState& p) {
    LockHeld held(LockId::Pairing);
    p.code = generate_pairing_code();
    p.lan_endpoint = rt_lan_endpoint();
    return p;
  });
  return to_json(copy);
}

Answer revoke_device_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string device_id = r.string("deviceId");
  if (!r.ok()) return Err{r.error()};
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  const PairingState copy = (*state)->pairing->write([&](PairingState& p) {
    LockHeld held(LockId::Pairing);
    std::erase(p.paired_devices, device_id);
    return p;
  });
  // The pairing lock is released: only now the registry's. The desk page is
  // told that the phone has gone, after the last of its commands.
  device_registry().revoke(device_id, [&] {
    c.app.emit(kMobileGoneEvent, ordered_json{{"device_id", device_id}, {"reason", kGoneRevoked}});
  });
  return to_json(copy);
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

}  // namespace veltrane::runtime::mobile
