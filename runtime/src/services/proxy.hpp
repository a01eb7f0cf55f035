#pragma once
// The daemon's port probe and its token file.
//
// The daemon serves its API on 127.0.0.1:8088 and keeps the bearer token in
// `proxy-token` in its state directory (VELTRANE_STATE_DIR, else
// /var/lib/veltrane). The probe only opens and closes a TCP connection to
// 127.0.0.1 (never ::1 or "localhost") within 500 ms; the token is read
// afresh on every call and never written.
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime_state.hpp"

namespace veltrane::runtime::proxy {

inline constexpr std::uint16_t kDaemonPort = 8088;
inline constexpr std::chrono::milliseconds kProbeTimeout{500};
// A token file larger than this is not a token: it reads as empty.
inline constexpr std::size_t kMaxTokenBytes = 64 * 1024;

// Probes the daemon's port, stores the result in `proxy_status` and answers
// a copy. Never fails.
ProxyStatus refresh_status(RuntimeState& state);

// The same against another port of 127.0.0.1 (tests); the record then names
// that port.
ProxyStatus refresh_status_on(RuntimeState& state, std::uint16_t port);

// The token, trimmed of Unicode white space; empty when the file is missing,
// unreadable, not UTF-8 or too large. Never fails.
std::string auth_token();

// Probes and stores as refresh_status; when nothing listens, the answer (not
// the stored copy) carries the hint to restart the daemon. `confirmed`
// changes nothing: no process is touched.
ProxyStatus release_port_8088_and_restart(RuntimeState& state, bool confirmed);

}  // namespace veltrane::runtime::proxy
