#pragma once
// One command call from the page, and the ways to answer it.
//
// A call arrives on the main thread with its name and argument object. The
// application's handler answers it exactly once through its `Responder`,
// from any thread: on the main thread for quick bodies, or from a task of
// the asynchronous pool (`AppHandle::spawn`) for slow ones. A Responder that
// is destroyed without an answer rejects the call, so the page's promise
// always settles.
//
// Channels: the page may pass channel objects among the top-level arguments.
// Each one becomes a `Channel` here; messages sent through it reach the page
// before the call's answer, in the order they were sent.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisel {

// JSON values keep the order of their keys as built: a record with a fixed
// key order reaches the page in that order, and an object built as a sorted
// `nlohmann::json` converts in sorted order.
using json = nlohmann::ordered_json;

// A channel created by the page for one call. Thread-safe; cheap to share.
class Channel {
 public:
  // Queues one numbered message (1, 2, ...) for the page; false when the
  // page is gone.
  using SendFn = std::function<bool(std::uint64_t seq, const json& message)>;

  Channel(std::uint64_t id, SendFn send) : id_(id), send_(std::move(send)) {}

  std::uint64_t id() const { return id_; }

  // Queues one message. Messages keep their order and all reach the page
  // before the answer of the call that carried the channel. Returns false
  // when the page is gone.
  bool send(const json& message) {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = sent_.load() + 1;
    if (!send_ || !send_(seq, message)) return false;
    sent_.store(seq);
    return true;
  }

  // Messages queued so far.
  std::uint64_t sent() const { return sent_.load(); }

 private:
  std::uint64_t id_;
  SendFn send_;
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;  // keeps numbering and queueing in one order
};

// The answer slot of one call. Move-only; may be answered from any thread.
// A Responder destroyed without an answer rejects the call.
class Responder {
 public:
  // Delivers the one answer: ok with a value, or not ok with a string.
  using DeliverFn = std::function<void(bool ok, json payload)>;

  Responder() = default;
  explicit Responder(DeliverFn deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  // Answers with a JSON value. Later answers are ignored.
  void resolve(json value) { finish(true, std::move(value)); }
  // Fails the call; the page receives `error` as a plain string.
  void reject(std::string error) { finish(false, json(std::move(error))); }

  bool answered() const { return !deliver_; }

 private:
  void finish(bool ok, json payload) {
    if (auto fn = std::exchange(deliver_, nullptr)) fn(ok, std::move(payload));
  }
  void drop() { finish(false, json("command ended without an answer")); }

  DeliverFn deliver_;
};

struct Grant;  // brisel/permissions.hpp

// One call. The handler may move `responder`, `args` and the channels into a
// task.
struct Invoke {
  std::string name;
  json args = json::object();
  // The label of the calling window.
  std::string window;
  // For a "plugin:" call: what the access table granted it (the scopes its
  // handler must apply).
  std::shared_ptr<const Grant> grant;
  Responder responder;
  // Channels passed among the top-level arguments, by argument key.
  std::vector<std::pair<std::string, std::shared_ptr<Channel>>> channels;

  // The channel passed under `key`, if that argument was a channel.
  std::shared_ptr<Channel> channel(std::string_view key) const {
    for (const auto& [k, ch] : channels) {
      if (k == key) return ch;
    }
    return nullptr;
  }
};

// How a channel argument looks inside `Invoke::args` (the page's injected
// script writes it): {"__brisel_channel__": <id>}.
inline constexpr const char* kChannelMarker = "__brisel_channel__";

}  // namespace brisel
