#pragma once
// JSON-RPC 2.0 messages of the tool-server client: the request envelope, the
// notification, the rule that turns a reply into a result or an error text,
// and the table in which a request on a pipe connection waits for its reply.
//
// Messages are `json` values: their members are written sorted by name, so a
// request goes out as {"id":…,"jsonrpc":"2.0","method":…,"params":…}.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::mcp {

// A connection's request counter: each request takes the current value and
// adds one, so the first request (initialize) has id 1.
using IdCounter = std::atomic<std::int64_t>;
std::int64_t take_id(IdCounter& next_id);

// {"id", "jsonrpc": "2.0", "method", "params"}; params always present.
json request_envelope(std::int64_t id, std::string_view method, json params);
// {"jsonrpc": "2.0", "method"}: no id, no params.
json notification(std::string_view method);

// The value when it is a JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> as_i64(const json& value);
// The member `id` when it is a JSON integer that fits a signed 64-bit
// integer.
std::optional<std::int64_t> integer_id(const json& message);

// An error member (any value, null included) gives
// "mcp_rpc_error:{code}: {message}" and wins over a result; otherwise the
// result, moved out, or null when there is none.
Result<json> rpc_take_result(json message);

// A one-shot reply slot: carries one message from the reader to the waiting
// request, or is closed without one.
class ReplySlot {
 public:
  enum class Outcome { Message, Closed, TimedOut };

  // The first of send and close counts; later ones are ignored.
  void send(json message);
  void close();

  // Waits for the message until `deadline`; on Message, `out` holds it.
  Outcome wait_until(std::chrono::steady_clock::time_point deadline, json& out);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<json> message_;
  bool done_ = false;
};

// The requests of one connection that wait for their reply. Shared by the
// connection record, its stdout reader and every request in flight.
class PendingMap {
 public:
  static std::shared_ptr<PendingMap> create();

  // Registers a fresh slot for `id`; a slot already there is closed.
  std::shared_ptr<ReplySlot> insert(std::int64_t id);
  // Forgets `id`; true when it was there.
  bool remove(std::int64_t id);
  // Hands `message` to the slot of `id` and forgets it; false when no request
  // waits under that id.
  bool deliver(std::int64_t id, json message);
  // The server's output has ended: sets `closed`, then closes every slot.
  void close_all();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> map_;
  std::atomic<bool> closed_{false};
};

}  // namespace veltrane::mcp
