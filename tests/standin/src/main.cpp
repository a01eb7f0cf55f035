// veltrane-standin: the stand-in model daemon as a program, for `make run`
// and for tests that need it in a process of its own.
//
//   veltrane-standin --socket PATH [--log FILE] [--empty] [--fabric-port PORT]
//
// Serves the control socket at PATH, starting from a small demo state (two
// lanes up, one fleet, their two model files installed) unless --empty; with
// --fabric-port, also the fabric's chat endpoint on 127.0.0.1:PORT (0: a free
// port). Prints one line
// "[standin] ready: control socket PATH" (followed by
// ", fabric http://127.0.0.1:PORT" when it serves the fabric) once it
// answers, and ends on
// SIGTERM or SIGINT, removing the socket file. --log appends one line per
// request (method, target, body size; never bodies, which carry keys).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "standin/daemon.hpp"
#include "standin/fabric.hpp"

namespace {

int usage() {
  std::cerr << "usage: veltrane-standin --socket PATH [--log FILE] [--empty] [--fabric-port PORT]\n";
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (arg == "--empty") {
      empty = true;
    } else if (arg == "--fabric-port" && i + 1 < argc) {
      char* end = nullptr;
      fabric_port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || end == argv[i] || fabric_port < 0 || fabric_port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (socket_path.empty()) return usage();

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
  if (log_file) {
    options.on_request = [file = log_file.get(), log_mutex](const veltrane::standin::Request& r) {
      std::lock_guard lock(*log_mutex);
      std::fprintf(file, "%s %s (%zu body bytes)\n", r.method.c_str(), r.target.c_str(), r.body.size());
      std::fflush(file);
    };
  }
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
  std::cout << "[standin] ready: control socket " << socket_path;
  if (fabric) std::cout << ", fabric " << fabric->base_url();
  std::cout << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  if (fabric) fabric->stop();
  (*daemon)->stop();
  std::cerr << "[standin] stopped\n";
  return 0;
}
