#pragma once
// How far the peer of a TCP socket has taken what was sent to it: the bytes
// it has acknowledged so far (a counter that only grows) and the bytes still
// waiting in the socket for it (not yet sent, or sent and not acknowledged).
// A peer that stops reading closes its window: the waiting bytes stay and the
// counter stops. Linux only (TCP_INFO, SIOCOUTQ).
#include <cstdint>
#include <optional>

namespace veltrane::runtime::mobile {

struct TcpProgress {
  std::uint64_t acked = 0;
  std::uint64_t waiting = 0;
};

// Nothing when the socket cannot tell (not TCP, closed).
std::optional<TcpProgress> tcp_progress(int fd);

}  // namespace veltrane::runtime::mobile
