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
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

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
  namespace mobile = veltrane::runtime::mobile;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "fixed" && mode != "ephemeral") {
    std::fprintf(stderr, "usage: page_harness fixed|ephemeral\n");
    return 2;
  }
  auto runtime = std::make_shared<PrintingRuntime>();
  auto state = veltrane::runtime::RuntimeState::create();
  runtime->store().manage(state);

  mobile::BridgeOptions options;
  if (mode == "ephemeral") {
    options.address = "127.0.0.1";
    options.port = 0;
  }
  options.upstream_base = "http://127.0.0.1:9";
  options.page_bases = std::vector<std::filesystem::path>{};
  mobile::MobileBridge bridge(runtime->handle(), state->pairing, options);
  auto port = bridge.start();
  if (!port) {
    std::fprintf(stderr, "bridge did not start: %s\n", port.error().c_str());
    return 1;
  }
  say("LISTEN " + bridge.listening_address());
  say("PORT " + std::to_string(*port));
  say("CODE " + state->pairing->copy().code);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto args = brisel::json::parse(line, nullptr, false);
    if (args.is_discarded()) {
      say("PUSH error not json");
      continue;
    }
    bool ok = false;
    brisel::json answer;
    brisel::Invoke invoke;
    invoke.name = "rt_mobile_push";
    invoke.args = std::move(args);
    invoke.responder = brisel::Responder([&](bool good, brisel::json payload) {
      ok = good;
      answer = std::move(payload);
    });
    auto app = runtime->handle();
    if (!veltrane::runtime::invoke_handler(invoke, app)) {
      say("PUSH error no handler");
      continue;
    }
    say(ok ? std::string("PUSH ok") : "PUSH error " + answer.dump());
  }
  bridge.stop();
  return 0;
}
