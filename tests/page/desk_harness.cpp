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

#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "harness_bridge.hpp"

namespace {

using veltrane::runtime::mobile::harness::say;

brisel::json answer_error(const std::string& text) { return brisel::json{{"ok", false}, {"error", text}}; }

const std::set<std::string> kServed = {"rt_pairing_state", "rt_pairing_rotate", "rt_pairing_set_enabled",
                                       "rt_revoke_device",  "rt_lan_endpoint",   "rt_mobile_push"};

}  // namespace

int main() {
  namespace harness = veltrane::runtime::mobile::harness;
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  auto started = harness::start_bridge(*runtime, harness::page_only_options());
  if (!started) return 1;
  say("PORT " + std::to_string(started->port));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto call = brisel::json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string()) {
      say(answer_error("not a command call").dump());
      continue;
    }
    const std::string name = call["name"].get<std::string>();
    if (!kServed.contains(name)) {
      say(answer_error("not served here: " + name).dump());
      continue;
    }
    const auto outcome =
        harness::call_at_once(*runtime, name, call.contains("args") ? call["args"] : brisel::json::object());
    if (!outcome.found) {
      say(answer_error("Command " + name + " not found").dump());
    } else if (!outcome.answered) {
      say(answer_error("not answered at once: " + name).dump());
    } else if (outcome.ok) {
      say(brisel::json{{"ok", true}, {"value", outcome.payload}}.dump());
    } else {
      say(brisel::json{{"ok", false}, {"error", outcome.payload}}.dump());
    }
  }
  started->bridge->stop();
  return 0;
}
