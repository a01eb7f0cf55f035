#pragma once
// A bare client for tests of the stand-in itself: connect to a Unix socket,
// write the bytes given, read until the server closes. It adds nothing and
// checks nothing, so a test sees exactly what went over the socket.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrane::standin {

struct Exchange {
  int connect_errno = 0;  // 0 when connected
  int write_errno = 0;    // 0 when everything was written
  int read_errno = 0;     // 0 when the reply ended at a clean end of stream
  std::string reply;      // bytes read (also those before a read error)
};

Exchange exchange_unix(const std::filesystem::path& socket, std::string_view request);
Exchange exchange_tcp(std::uint16_t port, std::string_view request);

// A new directory for sockets: under VELTRANE_TEST_TMP (the test's private
// directory) when set, else under /tmp; short enough for a socket path.
std::filesystem::path fresh_socket_dir();

// A well-formed admin request, as the desktop program writes it.
std::string admin_request(std::string_view method, std::string_view target, std::string_view body = {});

}  // namespace veltrane::standin
