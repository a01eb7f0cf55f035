#pragma once
// A TCP connect with a time-out, closed at once: the probe under the daemon
// check and the round-trip sample. Nothing is sent or read. Thread-safe.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::runtime {

// Connects to `addr` within `timeout`. Answers the time the connection took,
// or nothing when it was refused, failed or timed out.
std::optional<std::chrono::steady_clock::duration> tcp_connect_time(const sockaddr* addr, socklen_t len,
                                                                    std::chrono::milliseconds timeout);

// The same for 127.0.0.1 and a port.
bool tcp_connects_ipv4_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
std::uint64_t wall_clock_ms();

}  // namespace veltrane::runtime
