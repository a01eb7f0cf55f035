#pragma once
// Calls through the desktop program's real command table, as `TableCaller`
// does, with a channel among the arguments whose messages the test reads,
// and calls that run while the test goes on (to cancel them, or to start a
// second one).
//
//   ChannelCaller caller;
//   auto call = caller.start("rt_local_runtime_chat_stream", args, "onDelta");
//   caller.call("rt_local_runtime_chat_cancel", R"({"streamId":"s"})");
//   CallOutcome o = call->wait();
//   call->messages();   // the channel's messages, in order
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
#include "table_call.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::testing {

class RunningCall {
 public:
  // The one answer; a failed test (and an empty outcome) after 20 s.
  CallOutcome wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return outcome_.has_value(); })) {
      ADD_FAILURE() << "the call was not answered";
      return {};
    }
    return *outcome_;
  }
  bool answered() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }
  // Each channel message, a JSON string's text (other values as JSON).
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Blocks until at least `n` messages came; false after the time-out.
  bool wait_messages(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
  }
  // Messages that arrived after the answer (must never happen).
  std::size_t late_messages() const {
    std::lock_guard lock(mutex_);
    return late_;
  }
  // Makes the channel answer "the page is gone" to every send.
  void drop_page() {
    std::lock_guard lock(mutex_);
    page_gone_ = true;
  }

 private:
  friend class ChannelCaller;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<CallOutcome> outcome_;
  std::vector<std::string> messages_;
  std::size_t late_ = 0;
  bool page_gone_ = false;
};

class ChannelCaller {
 public:
  ChannelCaller() {
    runtime_->store().manage(runtime::RuntimeState::create());
    app_ = runtime_->handle();
  }

  // Starts a call whose argument `channel_key` (when not empty) becomes a
  // channel; the args text must not hold that key.
  std::shared_ptr<RunningCall> start(const std::string& name, const std::string& args_text,
                                     const std::string& channel_key = {}) {
    auto running = std::make_shared<RunningCall>();
    brisel::Invoke invoke;
    invoke.name = name;
    invoke.args = brisel::json::parse(args_text);
    if (!channel_key.empty()) {
      const std::uint64_t id = next_channel_++;
      invoke.args[channel_key] = brisel::json{{brisel::kChannelMarker, id}};
      invoke.channels.emplace_back(
          channel_key, std::make_shared<brisel::Channel>(id, [running](std::uint64_t, const brisel::json& m) {
            std::lock_guard lock(running->mutex_);
            if (running->page_gone_) return false;
            if (running->outcome_) ++running->late_;
            running->messages_.push_back(m.is_string() ? m.get<std::string>() : m.dump());
            running->cv_.notify_all();
            return true;
          }));
    }
    invoke.responder = brisel::Responder([running](bool ok, brisel::json payload) {
      std::lock_guard lock(running->mutex_);
      running->outcome_ = CallOutcome{true, ok, std::move(payload)};
      running->cv_.notify_all();
    });
    if (!runtime::invoke_handler(invoke, app_)) ADD_FAILURE() << name << " is not in the command table";
    return running;
  }

  CallOutcome call(const std::string& name, const std::string& args_text = "{}",
                   const std::string& channel_key = {}) {
    return start(name, args_text, channel_key)->wait();
  }

 private:
  std::shared_ptr<brisel::HeadlessRuntime> runtime_ = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app_;
  std::uint64_t next_channel_ = 1;
};

}  // namespace veltrane::testing
