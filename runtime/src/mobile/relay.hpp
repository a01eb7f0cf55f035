#pragma once
// The relay of a paired phone's commands to the desk page. Each command is
// offered to the page on behalf of its session (brisel's `offer`): the page
// holds at most so much from one session, and from all, that it has not yet
// taken. A command turned away is dropped, and the phone is told in place of
// the ack:
//
//   {"kind":<kind>,"reason":"desk_busy","request_id":<id>,"type":"error"}
//
// with "request_id" only when the command carried one as a string of at most
// 256 bytes (the phone page matches its pending requests by it).
//
// A command of a phone that has not taken the desk's earlier answers (its
// session holds them, see `BridgeOptions::behind_bytes`) is refused the same
// way, before it reaches the page, with the reason "phone_behind".
//
// A command far larger than any the desk page takes of its kind never
// reaches the page (reading it would hold up the page for every phone): it
// is refused the same way, with the reason "too_large".
#include <cstddef>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"

namespace veltrane::runtime::mobile {

inline constexpr const char* kDeskBusyReason = "desk_busy";
// The most commands of one phone that the desk page holds at once: 4 under
// way and 16 waiting for a place (runtime/ui/js/engine/mobile/shares.js).
// A session with that many still waiting for the page to take them is at
// the phone's caps whatever the page has done with the others: its next
// command is refused here, without a trip through the page.
inline constexpr std::size_t kMaxCommandsWaitingForPage = 20;
inline constexpr const char* kTooLargeReason = "too_large";
inline constexpr const char* kPhoneBehindReason = "phone_behind";
inline constexpr std::size_t kMaxEchoedRequestId = 256;

// The largest command the desk page takes, in bytes of the phone's text: a
// file asked for by its name (of at most 65,536 characters, each up to six
// bytes in JSON) may have 512 KiB; a night's body (a prompt of at most
// 10,000 characters, its judge's and tools' options) and a lane colour map
// 256 KiB; every other kind (ids, flags, a request id; kinds the page does
// not know) 64 KiB.
inline constexpr std::size_t kMaxFileCommandBytes = 512 * 1024;
inline constexpr std::size_t kMaxLargeCommandBytes = 256 * 1024;
inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;
std::size_t max_command_bytes(std::string_view kind);

// The refusal for one "rt://mobile-cmd" payload ({"device_id","kind","payload"}).
std::string desk_busy_text(const ordered_json& event);
// The refusal of a command (the same payload) of a phone behind on its answers.
std::string phone_behind_text(const ordered_json& event);
// The refusal of a command of `kind` (`message`: the phone's message as
// parsed, null when it was not JSON) over the bound of its kind.
std::string too_large_text(std::string_view kind, const ordered_json& message);

// A name for one session's share of the page's queue, never given twice in
// the process (a device id is the phone's to choose, and may be shared).
std::string next_relay_source();

}  // namespace veltrane::runtime::mobile
