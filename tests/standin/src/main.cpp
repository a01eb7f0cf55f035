// veltrane-standin: the stand-in model daemon as a program, for `make run`
// and for tests that need it in a process of its own.
//
//   veltrane-standin --socket PATH [--log FILE] [--empty] [--fabric-port PORT]
//                    [--http-port PORT --http-token TOKEN [--cors-origin ORIGIN]
//                     [--exposure-root DIR] [--test-faults]]
//
// Serves the control socket at PATH, starting from a small demo state (two
// lanes up, one fleet, their two model files installed) unless --empty; with
// --fabric-port, also the fabric's chat endpoint on 127.0.0.1:PORT (0: a free
// port); with --http-port, also the daemon's HTTP API (jobs, library,
// /exposure/) on 127.0.0.1:PORT, requiring TOKEN as its bearer token, admitting
// ORIGIN (default brisel://localhost) for CORS and serving DIR (default the
// source tree's orvalis-ui/) under /exposure/; it starts from a few demo jobs
// unless --empty; --test-faults serves its fault switches (POST
// /standin/faults, see standin/http_api.hpp). Prints one line
// "[standin] ready: control socket PATH" (followed by
// ", fabric http://127.0.0.1:PORT" when it serves the fabric, and
// ", http http://127.0.0.1:PORT" when it serves the HTTP API) once it
// answers, and ends on
// SIGTERM or SIGINT, removing the socket file. --log appends one line per
// request (method, target, body size; never bodies, which carry keys).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "standin/daemon.hpp"
#include "standin/fabric.hpp"
#include "standin/http_api.hpp"

namespace {

int usage() {
  std::cerr << "usage: veltrane-standin --socket PATH [--log FILE] [--empty] [--fabric-port PORT]\n"
               "         [--http-port PORT --http-token TOKEN [--cors-origin ORIGIN] [--exposure-root DIR]\n"
               "          [--test-faults]]\n";
  return 2;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  std::string log_path;
  bool empty = false;
  long fabric_port = -1;
  long http_port = -1;
  std::string http_token;
  std::string cors_origin = "brisel://localhost";
  std::string exposure_root = VELTRANE_STANDIN_EXPOSURE_ROOT;
  bool test_faults = false;
  auto port_arg = [](const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return *end == '\0' && end != text && out >= 0 && out <= 65535;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (arg == "--empty") {
      empty = true;
    } else if (arg == "--fabric-port" && i + 1 < argc) {
      if (!port_arg(argv[++i], fabric_port)) return usage();
    } else if (arg == "--http-port" && i + 1 < argc) {
      if (!port_arg(argv[++i], http_port)) return usage();
    } else if (arg == "--http-token" && i + 1 < argc) {
      http_token = argv[++i];
    } else if (arg == "--cors-origin" && i + 1 < argc) {
      cors_origin = argv[++i];
    } else if (arg == "--exposure-root" && i + 1 < argc) {
      exposure_root = argv[++i];
    } else if (arg == "--test-faults") {
      test_faults = true;
    } else {
      return usage();
    }
  }
  if (socket_path.empty()) return usage();
  if (http_port >= 0 && http_token.empty()) return usage();

  // Every thread inherits this mask, so only sigwait below sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<std::FILE, FileCloser> log_file;
  if (!log_path.empty()) {
    log_file.reset(std::fopen(log_path.c_str(), "a"));
    if (!log_file) {
      std::perror(log_path.c_str());
      return 1;
    }
  }
  auto log_mutex = std::make_shared<std::mutex>();

  veltrane::standin::DaemonOptions options;
  options.control_socket = socket_path;
  options.demo_state = !empty;
  std::function<void(const veltrane::standin::Request&)> log_request;
  if (log_file) {
    log_request = [file = log_file.get(), log_mutex](const veltrane::standin::Request& r) {
      std::lock_guard lock(*log_mutex);
      // The event stream's query carries the token: it is cut off.
      const std::string_view target = r.target;
      const std::string shown(target.substr(0, target.find("token=")));
      std::fprintf(file, "%s %s (%zu body bytes)\n", r.method.c_str(), shown.c_str(), r.body.size());
      std::fflush(file);
    };
  }
  options.on_request = log_request;
  auto daemon = veltrane::standin::StandinDaemon::start(std::move(options));
  if (!daemon) {
    std::cerr << "[standin] " << daemon.error() << "\n";
    return 1;
  }
  std::unique_ptr<veltrane::standin::StandinFabric> fabric;
  if (fabric_port >= 0) {
    auto started = veltrane::standin::StandinFabric::start(static_cast<std::uint16_t>(fabric_port));
    if (!started) {
      std::cerr << "[standin] fabric: " << started.error() << "\n";
      return 1;
    }
    fabric = std::move(*started);
  }
  std::unique_ptr<veltrane::standin::StandinHttpApi> http;
  if (http_port >= 0) {
    veltrane::standin::HttpApiOptions http_options;
    http_options.token = http_token;
    http_options.cors_origin = cors_origin;
    http_options.exposure_root = exposure_root;
    http_options.test_faults = test_faults;
    http_options.on_request = log_request;
    auto started = veltrane::standin::StandinHttpApi::start(static_cast<std::uint16_t>(http_port),
                                                           std::move(http_options));
    if (!started) {
      std::cerr << "[standin] http: " << started.error() << "\n";
      return 1;
    }
    http = std::move(*started);
    if (!empty) http->seed_demo();
  }
  std::cout << "[standin] ready: control socket " << socket_path;
  if (fabric) std::cout << ", fabric " << fabric->base_url();
  if (http) std::cout << ", http " << http->base_url();
  std::cout << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (http) http->stop();
  if (fabric) fabric->stop();
  (*daemon)->stop();
  std::cerr << "[standin] stopped\n";
  return 0;
}
