/*
 * Client helpers for tests that speak raw bytes to a server. Each exchange opens a stream socket,
 * connects, writes the whole request and reads until the peer closes, recording errno for each
 * stage instead of throwing. admin_request builds an HTTP/1.1 request with Connection: close,
 * which the read-to-end loop relies on to finish.
 */
#include "standin/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "veltrane/common/unique_fd.hpp"

namespace veltrane::standin {

namespace {

Exchange talk(UniqueFd fd, const sockaddr* addr, socklen_t len, std::string_view request) {
  Exchange out;
  // A failed socket() arrives as an invalid fd, so connect_errno then holds the socket error and
  // reply stays empty.
  if (!fd || ::connect(fd.get(), addr, len) != 0) {
    out.connect_errno = errno;
    return out;
  }
  while (!request.empty()) {
    const ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A send that moves no bytes is reported as EPIPE; after a write error the reply is still
      // read, so a server that answered early is still seen.
      out.write_errno = n < 0 ? errno : EPIPE;
      break;
    }
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.read_errno = errno;
      break;
    }
    if (n == 0) break;
    out.reply.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Exchange exchange_unix(const std::filesystem::path& socket, std::string_view request) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // Paths too long for sun_path are cut to fit, leaving the zeroed last byte as terminator.
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  return talk(UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
              reinterpret_cast<const sockaddr*>(&addr), sizeof addr, request);
}

Exchange exchange_tcp(std::uint16_t port, std::string_view request) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return talk(UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
              reinterpret_cast<const sockaddr*>(&addr), sizeof addr, request);
}

std::filesystem::path fresh_socket_dir() {
  const char* base = std::getenv("VELTRANE_TEST_TMP");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/standin.XXXXXX";
  // A long base falls back to /tmp so socket paths made inside the directory stay within sun_path.
  if (templ.size() > 80) templ = "/tmp/standin.XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
  return templ;
}

std::string admin_request(std::string_view method, std::string_view target, std::string_view body) {
  std::string out(method);
  out += ' ';
  out += target;
  // content-length always matches body, 0 for an empty body.
  out += " HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\ncontent-type: application/json\r\ncontent-length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace veltrane::standin
