#include "services/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "veltrane/common/unique_fd.hpp"

namespace veltrane::runtime {

std::optional<std::chrono::steady_clock::duration> tcp_connect_time(const sockaddr* addr, socklen_t len,
                                                                    std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  UniqueFd fd(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  // A non-blocking connect that succeeds at once, as it can on loopback, skips the wait and
  // answers the time taken so far.
  if (::connect(fd.get(), addr, len) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    for (;;) {
      // Truncated to whole milliseconds, so less than 1 ms left counts as timed out; it is
      // recomputed after each interrupted poll.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd.get(), POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      // Zero means the deadline passed before the socket became writable.
      if (r <= 0) return std::nullopt;
      break;
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    // Once the socket is writable, SO_ERROR holds the connect's outcome, for example a refusal.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) return std::nullopt;
  }
  return Clock::now() - start;
}

bool tcp_connects_ipv4_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return tcp_connect_time(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, timeout).has_value();
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace veltrane::runtime
