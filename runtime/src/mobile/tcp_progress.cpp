#include "mobile/tcp_progress.hpp"

// The kernel's own header: glibc's <netinet/tcp.h> has no acknowledged-bytes
// counter in its tcp_info, and the two headers cannot be included together,
// so this file includes only the kernel's.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace veltrane::runtime::mobile {

std::optional<TcpProgress> tcp_progress(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  int waiting = 0;
  if (::ioctl(fd, SIOCOUTQ, &waiting) != 0 || waiting < 0) return std::nullopt;
  // A kernel too old to have the counter cannot tell.
  if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
  TcpProgress out;
  out.acked = info.tcpi_bytes_acked;
  out.waiting = static_cast<std::uint64_t>(waiting);
  return out;
}

}  // namespace veltrane::runtime::mobile
