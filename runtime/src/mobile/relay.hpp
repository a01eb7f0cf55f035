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
#include <cstddef>
#include <string>

#include "veltrane/common/json.hpp"

namespace veltrane::runtime::mobile {

inline constexpr const char* kDeskBusyReason = "desk_busy";
inline constexpr std::size_t kMaxEchoedRequestId = 256;

// The refusal for one "rt://mobile-cmd" payload ({"device_id","kind","payload"}).
std::string desk_busy_text(const ordered_json& event);

// A name for one session's share of the page's queue, never given twice in
// the process (a device id is the phone's to choose, and may be shared).
std::string next_relay_source();

}  // namespace veltrane::runtime::mobile
