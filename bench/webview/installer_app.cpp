// The installer's window as the program builds it (context, page, engine,
// hooks), plus one bench-only page script that reports the page's load
// event, for the side-by-side start and memory figures of run.py.
//
// Same protocol with the driver as the other programs: a {"bench":"loaded"}
// line at the page's load event; the page then waits until a line arrives on
// standard input (or it ends), sends an empty {"bench":"report"} line (this
// program makes no timed calls) and the program exits.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <brisel/app.hpp>

#include "window/window_app.hpp"
#include "window/window_context.hpp"

namespace {

using brisel::json;

// Stamps the load event with the same clock as the bench page and reports
// it, with what shows that the page is the installer's own: its title, its
// canvases, and its web fonts (every face the style sheet declares, and
// which of them had loaded by the load event).
constexpr const char* kLoadScript = R"js((function () {
  'use strict';
  var B = window.__BRISEL__;
  if (!B || !B.core) return;
  var wall = function () { return performance.timeOrigin ? performance.timeOrigin + performance.now() : Date.now(); };
  window.addEventListener('load', function () {
    var t = wall();
    var faces = [];
    document.fonts.forEach(function (f) { faces.push(f.family.replace(/"/g, '') + ' ' + f.weight + ': ' + f.status); });
    var page = { title: document.title, canvases: document.querySelectorAll('canvas').length, faces: faces };
    B.core.invoke('bench_loaded', { t_load_ms: t, kind: 'installer', page: page }).then(function () {
      return B.core.invoke('bench_report', {});
    });
  });
})();
)js";

class GoGate {
 public:
  void loaded(brisel::Responder responder) {
    std::lock_guard lock(mutex_);
    if (released_) return responder.resolve(nullptr);
    held_ = std::move(responder);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (held_) held_->resolve(nullptr);
    held_.reset();
  }

 private:
  std::mutex mutex_;
  bool released_ = false;
  std::optional<brisel::Responder> held_;
};

void print_line(const char* kind, const json& data) {
  const std::string line = json{{"bench", kind}, {"program", "installer"}, {"data", data}}.dump();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The driver passes call counts to every program; this one makes no calls.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seq=", 0) != 0 && a.rfind("--flight=", 0) != 0) {
      std::fprintf(stderr, "usage: %s [--seq=N] [--flight=N] (both ignored)\n", argv[0]);
      return 2;
    }
  }
  namespace window = veltrane::installer::window;
  auto gate = std::make_shared<GoGate>();
  window::ProbeHooks hooks;
  brisel::Extension bench;
  bench.name = "bench";
  bench.init_script = kLoadScript;
  hooks.extensions.push_back(std::move(bench));
  hooks.extra_commands = [gate](brisel::Invoke& call, brisel::AppHandle& app) -> bool {
    if (call.name == "bench_loaded") {
      print_line("loaded", call.args);
      gate->loaded(std::move(call.responder));
      return true;
    }
    if (call.name == "bench_report") {
      print_line("report", json::object());
      call.responder.resolve(nullptr);
      app.exit();
      return true;
    }
    return false;
  };
  // Any line on standard input, or its end, is the driver's go.
  std::thread([gate] {
    std::string line;
    std::getline(std::cin, line);
    gate->release();
  }).detach();
  const int status = window::run_window(window::program_context, hooks);
  std::fflush(stdout);
  _exit(status);
}
