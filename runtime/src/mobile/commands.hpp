#pragma once
// The shell commands of pairing and of the phone bridge that change who is
// paired or reach a phone: `rt_pairing_rotate`, `rt_revoke_device` and
// `rt_mobile_push`, synchronous, on the command thread, and
// `rt_mobile_push_part`, a task of the pool; none waits for a phone.
#include "commands/call.hpp"

namespace veltrane::runtime::mobile {

// What each pairing command answers: the record (a copy taken under the
// lock of the change), then "connected_devices", the ids of the devices with
// a session open now (each once, in byte order), read from the device-sender
// registry once the pairing lock is released. The desk lists every connected
// phone from it, whatever the record keeps.
ordered_json pairing_answer(const PairingState& copy);
// A new code and a freshly resolved LAN endpoint; answers the record as the
// change left it.
Answer pairing_rotate_command(Call& c);
// Removes every entry equal to "deviceId" from the paired devices, then
// (with the pairing lock released) ends that device's live session with
// {"type":"revoked"}. Answers the record as the removal left it.
Answer revoke_device_command(Call& c);
// Queues "msg" (re-serialised: keys in ascending byte order at every depth,
// compact) on the live session of "deviceId"; null, or "not_paired".
Answer mobile_push_command(Call& c);
// One part of an answer handed over in parts (push_parts.hpp): "deviceId",
// "push" (the page's number for the answer), "index" (of the part, from 0),
// "part" (the next stretch of the answer's JSON text), "last", and with the
// last part "standIn" (optional: the stand-in, a message written in the
// answer's place when it cannot reach the phone in time,
// session_writer.hpp). Null once the part
// is taken (with the last, once the whole is queued, re-serialised as
// `rt_mobile_push` does); "not_paired", or why the part was refused.
Answer mobile_push_part_command(Call& c);

}  // namespace veltrane::runtime::mobile
