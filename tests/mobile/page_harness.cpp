// The phone bridge for the phone page's end-to-end browser test
// (tests/page/bridge.test.mjs): a `MobileBridge` that serves the built-in
// page (no page folders) with a headless application, driven over standard
// input and output.
//
//   page_harness fixed       the bridge on 0.0.0.0:8089 (run it in a network
//                            namespace of its own)
//   page_harness ephemeral   the bridge on 127.0.0.1, a port of the system's
//                            choosing
//
// Writes "LISTEN <address:port>", "PORT <port>" and "CODE <pairing code>"
// once the bridge listens,
// then "CMD <payload>" for every "rt://mobile-cmd" event. Each line of
// standard input is the argument object of `rt_mobile_push`
// ({"deviceId":…,"msg":…}); each is answered with "PUSH ok" or
// "PUSH error <payload>". The end of standard input stops the bridge.
// The daemon's "/exposure/" is pointed at a loopback port where nothing
// listens, so those requests answer 502.
#include <brisel/headless.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "harness_bridge.hpp"

namespace {

using veltrane::runtime::mobile::harness::say;

// A headless application that also writes every event it is given.
class PrintingRuntime : public brisel::HeadlessRuntime {
 public:
  void emit(const std::string& event, const brisel::json& payload) override {
    if (event == "rt://mobile-cmd") say("CMD " + payload.dump());
    HeadlessRuntime::emit(event, payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace harness = veltrane::runtime::mobile::harness;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "fixed" && mode != "ephemeral") {
    std::fprintf(stderr, "usage: page_harness fixed|ephemeral\n");
    return 2;
  }
  auto runtime = std::make_shared<PrintingRuntime>();
  auto started = harness::start_bridge(*runtime, harness::page_only_options(mode == "fixed"));
  if (!started) return 1;
  say("LISTEN " + started->bridge->listening_address());
  say("PORT " + std::to_string(started->port));
  say("CODE " + started->state->pairing->copy().code);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto args = brisel::json::parse(line, nullptr, false);
    if (args.is_discarded()) {
      say("PUSH error not json");
      continue;
    }
    const auto pushed = harness::call_at_once(*runtime, "rt_mobile_push", std::move(args));
    if (!pushed.found) {
      say("PUSH error no handler");
      continue;
    }
    say(pushed.ok ? std::string("PUSH ok") : "PUSH error " + pushed.payload.dump());
  }
  started->bridge->stop();
  return 0;
}
