#include "services/proxy.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "services/tcp_probe.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::runtime::proxy {

namespace {

std::string state_dir() {
  const char* value = std::getenv("VELTRANE_STATE_DIR");
  if (value && utf8::is_valid(value)) return value;
  return "/var/lib/veltrane";
}

std::string token_path() {
  std::string dir = state_dir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "proxy-token";
}

// The whole file, or nothing when it cannot be read, is not a regular file
// (a FIFO there never blocks the command) or is too large. The file is the
// daemon's, so a link at its name is followed.
std::optional<std::string> read_limited(const std::string& path) {
  auto data = read_regular_file(path, kMaxTokenBytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace

ProxyStatus refresh_status_on(RuntimeState& state, std::uint16_t port) {
  ProxyStatus s;
  s.base_url = "http://127.0.0.1:" + std::to_string(port);
  const bool up = tcp_connects_ipv4_loopback(port, kProbeTimeout);
  s.status = up ? "ok" : "down";
  s.message = up ? "veltraned is serving the Runtime API"
                 : "veltraned is not serving :8088 \u2014 sudo systemctl start veltraned";
  s.bound = up;
  s.chat_url = s.base_url + "/v1/chat/completions";
  s.health_url = s.base_url + "/health";
  s.port = port;
  s.listeners.clear();
  s.bind_error.reset();
  s.checked_at_ms = wall_clock_ms();
  state.proxy_status->write([&](ProxyStatus& stored) { stored = s; });
  return s;
}

ProxyStatus refresh_status(RuntimeState& state) { return refresh_status_on(state, kDaemonPort); }

std::string auth_token() {
  auto text = read_limited(token_path());
  if (!text || !utf8::is_valid(*text)) return {};
  return std::string(text::trim(*text));
}

ProxyStatus release_port_8088_and_restart(RuntimeState& state, bool /*confirmed*/) {
  ProxyStatus s = refresh_status(state);
  if (!s.bound) s.message = "restart the daemon: sudo systemctl restart veltraned (the GUI no longer owns :8088)";
  return s;
}

}  // namespace veltrane::runtime::proxy
