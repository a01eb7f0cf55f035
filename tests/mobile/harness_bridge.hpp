#pragma once
// What the harness programs of the browser tests share (page_harness.cpp
// here, tests/page/desk_harness.cpp): lines on standard output, a phone
// bridge that serves the built-in page alone over a fresh runtime state, and
// the program's commands called and answered at once.
#include <brisel/headless.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"

namespace veltrane::runtime::mobile::harness {

// Writes one line to standard output and flushes it; from any thread.
inline void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A bridge that serves the built-in page (no page folders), with the
// daemon's "/exposure/" pointed at a loopback port where nothing listens (so
// those requests answer 502): on 127.0.0.1 at a port of the system's
// choosing, or with `fixed` where the program listens (0.0.0.0:8089).
inline BridgeOptions page_only_options(bool fixed = false) {
  BridgeOptions options;
  if (!fixed) {
    options.address = "127.0.0.1";
    options.port = 0;
  }
  options.upstream_base = "http://127.0.0.1:9";
  options.page_bases = std::vector<std::filesystem::path>{};
  return options;
}

struct StartedBridge {
  std::shared_ptr<RuntimeState> state;
  std::unique_ptr<MobileBridge> bridge;
  std::uint16_t port = 0;
};

// A fresh runtime state, managed by `runtime`, and a bridge over it started
// with `options`; nothing (the reason written to standard error) when the
// bridge does not start.
inline std::optional<StartedBridge> start_bridge(brisel::HeadlessRuntime& runtime, BridgeOptions options) {
  StartedBridge started;
  started.state = RuntimeState::create();
  runtime.store().manage(started.state);
  started.bridge = std::make_unique<MobileBridge>(runtime.handle(), started.state->pairing, std::move(options));
  auto port = started.bridge->start();
  if (!port) {
    std::fprintf(stderr, "bridge did not start: %s\n", port.error().c_str());
    return std::nullopt;
  }
  started.port = *port;
  return started;
}

struct CallOutcome {
  bool found = false;     // the program's table has a handler of that name
  bool answered = false;  // it answered before its handler returned
  bool ok = false;
  brisel::json payload;
};

// Command `name` of the program's table, called with `args`; what it
// answered before its handler returned.
inline CallOutcome call_at_once(brisel::HeadlessRuntime& runtime, const std::string& name, brisel::json args) {
  auto outcome = std::make_shared<CallOutcome>();
  brisel::Invoke invoke;
  invoke.name = name;
  invoke.args = std::move(args);
  invoke.responder = brisel::Responder([outcome](bool ok, brisel::json payload) {
    outcome->answered = true;
    outcome->ok = ok;
    outcome->payload = std::move(payload);
  });
  auto app = runtime.handle();
  outcome->found = invoke_handler(invoke, app);
  return *outcome;
}

}  // namespace veltrane::runtime::mobile::harness
