#pragma once
// Real HTTP servers as children on loopback, for the downloader's
// integration tests and its benchmark: nginx (true byte ranges, HEAD, 416,
// optional per-connection rate limit) and `python3 -m http.server` (no
// Accept-Ranges; a Range request gets the whole file with 200).
//
// Each server runs in the foreground as our child, on 127.0.0.1 and a free
// port, with its configuration, pid and log files in a work folder of the
// caller's; it is killed and reaped when the object goes away. No daemon, no
// file outside the given folders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "veltrane/common/result.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::installer::testing {

// A loopback port that was free a moment ago.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool loopback_port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The first of the candidates that is an executable file, else empty.
inline std::string find_program(std::initializer_list<const char*> candidates) {
  for (const char* c : candidates) {
    if (::access(c, X_OK) == 0) return c;
  }
  return {};
}

class ChildServer {
 public:
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  ~ChildServer() { child_.kill_and_reap(); }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 protected:
  ChildServer() = default;

  // Starts the child and waits (up to 10 s) until its port accepts.
  Result<void> launch(process::SpawnOptions options, int port, const std::string& what) {
    port_ = port;
    options.stdout_mode = process::Output::Null;
    auto child = process::spawn(options);
    if (!child) return Err{what + ": " + child.error()};
    child_ = std::move(*child);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (loopback_port_accepts(port_)) return ok();
      if (child_.has_exited()) return Err{what + " ended at start-up"};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Err{what + " did not start listening"};
  }

  process::Child child_;
  int port_ = 0;
  std::string scheme_ = "http";
};

// A certificate and its key, for a server that speaks TLS.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// nginx serving `root`; `limit_rate` (e.g. "16m") caps every connection;
// with `tls` it speaks https.
class NginxServer : public ChildServer {
 public:
  static std::string program() { return find_program({"/usr/sbin/nginx", "/usr/bin/nginx"}); }

  static Result<std::unique_ptr<NginxServer>> start(const std::filesystem::path& root,
                                                    const std::filesystem::path& work,
                                                    const std::string& limit_rate = "",
                                                    const std::optional<TlsFiles>& tls = {}) {
    const std::string nginx = program();
    if (nginx.empty()) return Err{std::string("nginx is not installed")};
    std::unique_ptr<NginxServer> server(new NginxServer());
    server->work_ = work;
    std::filesystem::create_directories(work / "tmp");
    const int port = free_loopback_port();
    const std::string w = work.string();
    std::ofstream conf(work / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << w << "/nginx.pid;\nerror_log " << w << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format ranges '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
         << "  access_log " << w << "/access.log ranges;\n"
         << "  client_body_temp_path " << w << "/tmp/body;\n"
         << "  proxy_temp_path " << w << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << w << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << w << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << w << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 10000;\n"
         << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n"
         << (tls ? "    ssl_certificate " + tls->certificate.string() + ";\n    ssl_certificate_key " +
                       tls->key.string() + ";\n"
                 : "")
         << "    root " << root.string() << ";\n"
         << (limit_rate.empty() ? "" : "    limit_rate " + limit_rate + ";\n")
         << "  }\n}\n";
    conf.close();
    process::SpawnOptions options;
    options.argv = {nginx, "-p", w, "-e", w + "/error.log", "-c", w + "/nginx.conf"};
    options.group = process::Group::Own;
    options.stderr_mode = process::Output::Inherit;
    if (tls) server->scheme_ = "https";
    if (auto started = server->launch(options, port, "nginx"); !started) {
      return Err{started.error()};
    }
    return server;
  }

  // The access log so far: one line per request,
  // `METHOD URI "RANGE" STATUS BYTES`.
  std::string access_log() const {
    std::ifstream in(work_ / "access.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path work_;
};

// `python3 -m http.server` serving `root`.
class PythonHttpServer : public ChildServer {
 public:
  static Result<std::unique_ptr<PythonHttpServer>> start(const std::filesystem::path& root) {
    std::unique_ptr<PythonHttpServer> server(new PythonHttpServer());
    const int port = free_loopback_port();
    process::SpawnOptions options;
    options.argv = {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    root.string(), std::to_string(port)};
    options.group = process::Group::Own;
    options.stderr_mode = process::Output::Null;
    if (auto started = server->launch(options, port, "python3 -m http.server"); !started) {
      return Err{started.error()};
    }
    return server;
  }
};

}  // namespace veltrane::installer::testing
