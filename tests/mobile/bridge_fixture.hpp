#pragma once
// A phone bridge on an ephemeral loopback port with a headless application
// (it records "rt://mobile-cmd"), the shared state managed, and the command
// table to call the desk's commands through.
#include <gtest/gtest.h>

#include <brisel/headless.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "mobile/server.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::runtime::mobile::testing {

struct CommandOutcome {
  bool ok = false;
  brisel::json payload;
};

class BridgeFixture {
 public:
  explicit BridgeFixture(BridgeOptions options = loopback_options()) {
    state_ = RuntimeState::create();
    runtime_->store().manage(state_);
    bridge_ = std::make_unique<MobileBridge>(runtime_->handle(), state_->pairing, std::move(options));
    auto port = bridge_->start();
    if (!port) throw std::runtime_error("bridge did not start: " + port.error());
    port_ = *port;
  }
  ~BridgeFixture() { bridge_->stop(); }

  static BridgeOptions loopback_options() {
    BridgeOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.upstream_base = "http://127.0.0.1:9";  // nothing listens (discard port, closed)
    options.page_bases = std::vector<std::filesystem::path>{};
    options.drain_time = std::chrono::milliseconds(1000);
    return options;
  }

  std::uint16_t port() const { return port_; }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  RuntimeState& state() { return *state_; }
  // The headless application standing in for the desk page.
  brisel::HeadlessRuntime& runtime() { return *runtime_; }
  std::string code() { return state_->pairing->copy().code; }

  // A command of the table, answered at once (a sync or inline one).
  CommandOutcome call(const std::string& name, const std::string& args_text) {
    auto outcome = std::make_shared<CommandOutcome>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = brisel::json::parse(args_text);
    invoke.responder = brisel::Responder([outcome](bool ok, brisel::json payload) {
      outcome->ok = ok;
      outcome->payload = std::move(payload);
    });
    auto app = runtime_->handle();
    EXPECT_TRUE(invoke_handler(invoke, app)) << name;
    return *outcome;
  }
  // A command of the table that answers from a task of the pool (an async
  // one), once it has answered (within `limit`).
  CommandOutcome call_async(const std::string& name, const std::string& args_text,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<CommandOutcome> outcome;
    };
    auto shared = std::make_shared<Shared>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = brisel::json::parse(args_text);
    invoke.responder = brisel::Responder([shared](bool ok, brisel::json payload) {
      std::lock_guard lock(shared->mutex);
      shared->outcome = CommandOutcome{ok, std::move(payload)};
      shared->done.notify_all();
    });
    auto app = runtime_->handle();
    EXPECT_TRUE(invoke_handler(invoke, app)) << name;
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->done.wait_for(lock, limit, [&] { return shared->outcome.has_value(); })) << name;
    return shared->outcome.value_or(CommandOutcome{false, brisel::json("no answer")});
  }

  // The "rt://mobile-cmd" events so far.
  std::vector<brisel::json> mobile_events() const { return events_named("rt://mobile-cmd"); }
  // The events of one name so far, in the order emitted.
  std::vector<brisel::json> events_named(const std::string& event) const {
    std::vector<brisel::json> out;
    for (const auto& [name, payload] : runtime_->events()) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  // Waits until at least `n` events of that name have arrived.
  std::vector<brisel::json> wait_named(const std::string& event, std::size_t n,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto events = events_named(event);
      if (events.size() >= n || std::chrono::steady_clock::now() >= deadline) return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Waits until at least `n` events have arrived.
  std::vector<brisel::json> wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto events = mobile_events();
      if (events.size() >= n || std::chrono::steady_clock::now() >= deadline) return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  std::shared_ptr<RuntimeState> state_;
  std::unique_ptr<MobileBridge> bridge_;
  std::uint16_t port_ = 0;
};

}  // namespace veltrane::runtime::mobile::testing
