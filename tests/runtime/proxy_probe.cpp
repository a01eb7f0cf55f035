// Runs the port-release probe twice on port 8088, inside a network namespace
// of its own: once with nothing listening, once with a listener on
// 127.0.0.1:8088. Prints "status|answer message|stored message|base|port".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "services/proxy.hpp"

int main() {
  using namespace veltrane::runtime;
  if (std::system("ip link set lo up") != 0) return 2;
  auto state = RuntimeState::create();
  auto print = [&](const ProxyStatus& s) {
    std::printf("%s|%s|%s|%s|%u\n", s.status.c_str(), s.message.c_str(), state->proxy_status->copy().message.c_str(),
                s.base_url.c_str(), static_cast<unsigned>(s.port));
  };
  print(proxy::release_port_8088_and_restart(*state, true));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(8088);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return 3;
  print(proxy::release_port_8088_and_restart(*state, false));
  return 0;
}
