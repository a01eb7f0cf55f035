// The desk's pairing state with its real commands and the real phone bridge,
// for the desk page's browser test (tests/page/desk.test.mjs), which hands
// the page's pairing commands to it: a headless application with the
// program's command table and a `MobileBridge` on 127.0.0.1, on a port of the
// system's choosing, driven over standard input and output.
//
// Writes "PORT <port>" once the bridge listens. Each line of standard input
// is one command call, {"name": …, "args": {…}}; each is answered, in order,
// with one line {"ok": true, "value": …} or {"ok": false, "error": …}. Only
// the pairing commands and `rt_mobile_push` are served (each answers before
// its handler returns). The end of standard input stops the bridge.
#include <brisel/headless.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

brisel::json answer_error(const std::string& text) { return brisel::json{{"ok", false}, {"error", text}}; }

const std::set<std::string> kServed = {"rt_pairing_state", "rt_pairing_rotate", "rt_pairing_set_enabled",
                                       "rt_revoke_device",  "rt_lan_endpoint",   "rt_mobile_push"};

}  // namespace

int main() {
  namespace mobile = veltrane::runtime::mobile;
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  auto state = veltrane::runtime::RuntimeState::create();
  runtime->store().manage(state);

  mobile::BridgeOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.upstream_base = "http://127.0.0.1:9";
  options.page_bases = std::vector<std::filesystem::path>{};
  mobile::MobileBridge bridge(runtime->handle(), state->pairing, options);
  auto port = bridge.start();
  if (!port) {
    std::fprintf(stderr, "bridge did not start: %s\n", port.error().c_str());
    return 1;
  }
  say("PORT " + std::to_string(*port));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto call = brisel::json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string()) {
      say(answer_error("not a command call").dump());
      continue;
    }
    if (!kServed.contains(call["name"].get<std::string>())) {
      say(answer_error("not served here: " + call["name"].get<std::string>()).dump());
      continue;
    }
    std::optional<brisel::json> answer;
    brisel::Invoke invoke;
    invoke.name = call["name"].get<std::string>();
    invoke.args = call.contains("args") ? call["args"] : brisel::json::object();
    invoke.responder = brisel::Responder([&](bool good, brisel::json payload) {
      answer = good ? brisel::json{{"ok", true}, {"value", std::move(payload)}}
                    : brisel::json{{"ok", false}, {"error", std::move(payload)}};
    });
    auto app = runtime->handle();
    if (!veltrane::runtime::invoke_handler(invoke, app)) {
      say(answer_error("Command " + invoke.name + " not found").dump());
    } else if (!answer) {
      say(answer_error("not answered at once: " + invoke.name).dump());
    } else {
      say(answer->dump());
    }
  }
  bridge.stop();
  return 0;
}
