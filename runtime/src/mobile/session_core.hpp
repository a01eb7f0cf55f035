#pragma once
// What a phone session does with one text frame, apart from the socket: the
// pairing check against `PairingState`, the event for the desk page, the
// replies and whether the session ends. The socket side (session.cpp) runs
// the result: it registers a newly paired device, emits the event and writes
// the replies in order.
//
// Every object written here has its keys in ascending byte order and is
// written compactly. A text that is not JSON, or is nested deeper than the
// JSON depth limit, is taken as null.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mobile/pairing_pace.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::runtime::mobile {

inline constexpr const char* kMobileCmdEvent = "rt://mobile-cmd";
// The desk page is told when a paired phone's session ends, with
// {"device_id","reason"}: "closed" (by the phone, or for what it sent),
// "timed_out" (it did not send or take its messages in time), "revoked",
// "evicted" (a newer connection took its place). Not when a newer session
// of the same device replaced it: that phone is still there. The event is
// emitted, never offered, so the page's budget cannot turn it away; it
// follows the session's commands.
inline constexpr const char* kMobileGoneEvent = "rt://mobile-gone";
inline constexpr const char* kGoneClosed = "closed";
inline constexpr const char* kGoneTimedOut = "timed_out";
inline constexpr const char* kGoneRevoked = "revoked";
inline constexpr const char* kGoneEvicted = "evicted";
inline constexpr const char* kDefaultDeviceId = "device";
// The longest device id, in bytes: a pair message with a longer one is
// refused with the reason "device_id_too_long" (the phone page's own ids
// have 14 characters).
inline constexpr std::size_t kMaxDeviceIdBytes = 128;

struct FrameResult {
  // The payload of "rt://mobile-cmd" to emit, if any.
  std::optional<ordered_json> event;
  // Texts to write to the phone, in this order.
  std::vector<std::string> replies;
  // The session has just paired: register it before writing the replies.
  bool paired_now = false;
  // End the session once the replies are flushed.
  bool end = false;
};

class SessionCore {
 public:
  // `live_devices`, when given, names the devices with a session still
  // open (the device-sender registry's): a pairing is recorded so that
  // those stay listed (`record_pairing`). It is called before the pairing
  // lock is taken, never under it. `address`, when not empty, is the
  // phone's network address: each "rt://mobile-cmd" names it as "address",
  // so that the desk page shares the desk by address (a device id costs a
  // phone nothing; an address does), and each pairing is recorded with it.
  // `pace`, when given, holds the address's turns for ids the record does
  // not list: past them a pairing is refused with "too_many_new_phones"
  // (pairing_pace.hpp); the bridge always gives one.
  explicit SessionCore(std::shared_ptr<RwLocked<PairingState>> pairing,
                       std::function<std::set<std::string>()> live_devices = {}, std::string address = {},
                       std::shared_ptr<PairingPace> pace = {})
      : pairing_(std::move(pairing)),
        live_devices_(std::move(live_devices)),
        address_(std::move(address)),
        pace_(std::move(pace)) {}

  FrameResult on_text(std::string_view text);
  // The event of a result, handed back once the session is done with it:
  // its command is let go at once, and the rest serves the next command
  // (what names the phone is then not made anew for each one).
  void recycle(ordered_json event);

  bool paired() const { return paired_; }
  const std::optional<std::string>& device_id() const { return device_id_; }

 private:
  std::shared_ptr<RwLocked<PairingState>> pairing_;
  std::function<std::set<std::string>()> live_devices_;
  std::string address_;
  std::shared_ptr<PairingPace> pace_;
  bool paired_ = false;
  std::optional<std::string> device_id_;
  // An event handed back (`recycle`), or null.
  ordered_json spare_event_;
  // The ack of the last kind acked, and that kind.
  std::string last_kind_;
  std::optional<std::string> last_ack_;
};

// What the phone is told just before a desk's answer that has a stand-in
// (session_writer.hpp): an answer it asked for is under way, and the phone
// page does not count the desk as gone until it has come (or the page's own
// wait for it has ended).
inline constexpr const char* kAnswerComingText = R"({"type":"answer.coming"})";

// The error texts and the other fixed replies.
std::string error_text(std::string_view reason);
std::string ack_text(std::string_view kind);
std::string paired_text(std::string_view device_id);

// A value as it reaches the phone: every object's keys in ascending byte
// order at every depth, compact.
std::string phone_text(const ordered_json& value);

}  // namespace veltrane::runtime::mobile
