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
#include "veltrane/common/unique_fd.hpp"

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

// How long a thread that expects a reply stays on the processor before it
// goes to sleep. Waking a sleeping thread costs tens of microseconds on a
// quiet machine and one to a few milliseconds on a loaded or virtual one:
// longer than a whole round trip to a local server (about 0.1 ms), and a
// reply passes two such threads (the stdout reader, then the waiting
// request). So, where the machine has processors to spare (see PendingMap),
// they first check for the reply for at most this long, yielding the
// processor on every turn so that the server still runs, and only then sleep
// as before; a slower reply costs the one wake-up it always did. Two
// milliseconds cover the slow wake-ups seen on virtual machines; one left
// many of them out.
inline constexpr std::chrono::microseconds kReplySpin{2000};

// A one-shot reply slot: carries one message from the reader to the waiting
// request, or is closed without one.
class ReplySlot {
 public:
  enum class Outcome { Message, Closed, TimedOut };

  // The first of send and close counts; later ones are ignored.
  void send(json message);
  void close();

  // Waits for the message until `deadline`; on Message, `out` holds it.
  // Before sleeping, checks for it for up to `spin` (never past `deadline`),
  // yielding the processor between checks.
  Outcome wait_until(std::chrono::steady_clock::time_point deadline, json& out,
                     std::chrono::nanoseconds spin = std::chrono::nanoseconds::zero());

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<json> message_;
  bool done_ = false;
  // `done_` for the spinning check, which takes no lock.
  std::atomic<bool> ready_{false};
};

// The requests of one connection that wait for their reply. Shared by the
// connection record, its stdout reader and every request in flight.
//
// It also tells the stdout reader when to stay awake: the reader checks its
// pipe without sleeping (for at most `reader_spin()`) only while a request
// waits; otherwise it sleeps on the pipe and on the doorbell, which `insert`
// rings when a request arrives while the reader sleeps, so that the reader is
// awake again by the time the reply comes. The doorbell only saves a wake-up:
// the reader never needs it to see the server's output.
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
  // Whether any request waits; takes no lock.
  bool has_waiting() const { return waiting_.load(std::memory_order_seq_cst) > 0; }
  // How many requests have been inserted so far; takes no lock.
  std::uint64_t arrivals() const { return arrivals_.load(std::memory_order_seq_cst); }

  // How long a request (`waiter_spin`) or the reader (`reader_spin`) should
  // check for a reply before sleeping: `kReplySpin` while this connection's
  // recent replies came within it on average, zero while they mostly came
  // later (spinning would then only burn processor time). Zero as well where
  // the machine has no processor to spare for that thread: on two processors
  // neither spins, on three only the request, on more both.
  std::chrono::nanoseconds waiter_spin() const;
  std::chrono::nanoseconds reader_spin() const;
  // The time one reply took, counted from the sent request; feeds the
  // average behind the spin budget (each sample capped at twice `kReplySpin`,
  // so a few quick replies after slow ones turn spinning on again).
  void record_reply_time(std::chrono::nanoseconds took);

  // The reader's doorbell (an eventfd), opened by the stdout reader's
  // starter (a second call keeps the first one); -1 when there is none,
  // also where the reader never spins.
  void open_doorbell();
  int doorbell() const { return doorbell_fd_.load(std::memory_order_acquire); }
  // The reader is about to sleep (true) or has woken (false). After marking
  // itself asleep the reader checks `arrivals` once more before sleeping, so
  // that a request that arrived meanwhile is not slept through.
  void set_reader_asleep(bool asleep) { reader_asleep_.store(asleep, std::memory_order_seq_cst); }

 private:
  std::chrono::nanoseconds spin_budget() const;
  void ring_doorbell();

  int spinning_threads_ = 0;  // set by create, then read only

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> map_;
  std::atomic<std::size_t> waiting_{0};  // map_.size(), written under mutex_
  std::atomic<std::uint64_t> arrivals_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> pace_ns_{0};
  std::atomic<bool> reader_asleep_{false};
  UniqueFd doorbell_;  // set once, under mutex_
  std::atomic<int> doorbell_fd_{-1};
};

}  // namespace veltrane::mcp
