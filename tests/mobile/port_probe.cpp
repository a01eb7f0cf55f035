// The bridge on its fixed port 8089 as the program starts it, run in a
// network namespace of its own (port_test.cpp).
//
//   taken: something else holds 0.0.0.0:8089; the bridge thread writes its
//          bind line and ends, and the process runs on.
//   live:  the bridge thread serves the page and answers "/exposure/" with
//          502 while nothing listens on 127.0.0.1:8088.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brisel/headless.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "mobile/server.hpp"
#include "runtime_state.hpp"

namespace {

int connect_8089() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8089);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string fetch(const std::string& request) {
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = connect_8089();
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  auto state = veltrane::runtime::RuntimeState::create();
  if (mode == "taken") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8089);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      std::printf("PROBE cannot take the port\n");
      return 1;
    }
    // The thread as the program starts it; serve returns after the bind line.
    veltrane::runtime::mobile::serve(runtime->handle(), state->pairing);
    std::printf("PROBE still running\n");
    return 0;
  }
  if (mode == "live") {
    veltrane::runtime::mobile::start_bridge_thread(runtime->handle(), state->pairing);
    const std::string page = fetch("GET /m?code=x HTTP/1.1\r\n\r\n");
    std::printf("PROBE page %s\n", page.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && page.ends_with("</html>\n") ? "ok" : "FAIL");
    const std::string exposure = fetch("GET /exposure/field3d.css HTTP/1.1\r\n\r\n");
    std::printf("PROBE exposure %s\n",
                exposure.ends_with("\r\n\r\nexposure unavailable - is veltraned serving :8088?") &&
                        exposure.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0) == 0
                    ? "ok"
                    : "FAIL");
    std::fflush(stdout);
    _exit(0);
  }
  return 2;
}
