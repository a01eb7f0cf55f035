#pragma once
// Calls a command through the desktop program's real command table on a
// display-free runtime and waits for its one answer. Header-only, for any
// test binary that links veltrane_runtime_core.
//
//   TableCaller caller;
//   CallOutcome o = caller.call("rt_lane_remove", R"({"id":"coder"})");
//   EXPECT_EQ(o.text(), ...);          // the answer as compact JSON
//   caller.events();                   // events emitted so far
#include <brisel/headless.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_table.hpp"
#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::testing {

struct CallOutcome {
  bool answered = false;
  bool ok = false;
  brisel::json payload;
  // The answer as compact JSON; a rejection is a JSON string.
  std::string text() const { return dump_json(payload); }
  // The rejection's error text, or "" for a resolved call.
  std::string error() const { return !ok && payload.is_string() ? payload.get<std::string>() : std::string(); }
};

class TableCaller {
 public:
  TableCaller() {
    runtime_->store().manage(runtime::RuntimeState::create());
    app_ = runtime_->handle();
  }

  CallOutcome call(const std::string& name, const std::string& args_text = "{}") {
    struct Shared {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<CallOutcome> outcome;
    };
    auto shared = std::make_shared<Shared>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = brisel::json::parse(args_text);
    invoke.responder = brisel::Responder([shared](bool ok, brisel::json payload) {
      std::lock_guard lock(shared->mutex);
      shared->outcome = CallOutcome{true, ok, std::move(payload)};
      shared->cv.notify_all();
    });
    if (!runtime::invoke_handler(invoke, app_)) {
      ADD_FAILURE() << name << " is not in the command table";
      return {};
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared->outcome.has_value(); })) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return *shared->outcome;
  }

  // Every event emitted so far as "name payload-as-compact-JSON", in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : runtime_->events()) out.push_back(event + " " + dump_json(payload));
    return out;
  }

 private:
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app_;
};

}  // namespace veltrane::testing
