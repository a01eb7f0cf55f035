#include "veltrane/mcp/rpc.hpp"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "veltrane/mcp/messages.hpp"

namespace veltrane::mcp {

std::int64_t take_id(IdCounter& next_id) { return next_id.fetch_add(1, std::memory_order_acq_rel); }

json request_envelope(std::int64_t id, std::string_view method, json params) {
  json envelope = json::object();
  envelope["jsonrpc"] = "2.0";
  envelope["id"] = id;
  envelope["method"] = std::string(method);
  envelope["params"] = std::move(params);
  return envelope;
}

json notification(std::string_view method) {
  json message = json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  return message;
}

std::optional<std::int64_t> as_i64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_id(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  return as_i64(*it);
}

Result<json> rpc_take_result(json message) {
  if (!message.is_object()) return json(nullptr);
  if (auto error = message.find("error"); error != message.end()) {
    std::int64_t code = 0;
    std::string text(messages::kUnknownRpcError);
    if (error->is_object()) {
      if (auto c = error->find("code"); c != error->end()) code = as_i64(*c).value_or(0);
      if (auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
    }
    return Err{messages::rpc_error(code, text)};
  }
  if (auto result = message.find("result"); result != message.end()) return std::move(*result);
  return json(nullptr);
}

void ReplySlot::send(json message) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    message_ = std::move(message);
    done_ = true;
    ready_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void ReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    ready_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

ReplySlot::Outcome ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline, json& out,
                                         std::chrono::nanoseconds spin) {
  if (spin > std::chrono::nanoseconds::zero() && !ready_.load(std::memory_order_acquire)) {
    const auto now = std::chrono::steady_clock::now();
    const auto spin_end = deadline - now < spin ? deadline : now + spin;
    while (!ready_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_end) {
      std::this_thread::yield();
    }
  }
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return done_; })) return Outcome::TimedOut;
  if (!message_) return Outcome::Closed;
  out = std::move(*message_);
  message_.reset();
  return Outcome::Message;
}

namespace {

// The processors this process may run on.
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

std::shared_ptr<PendingMap> PendingMap::create() {
  auto map = std::make_shared<PendingMap>();
  // While a reply is on its way the server needs one processor and the rest
  // of the machine (the server's own helper threads, other programs) at least
  // one more; only processors beyond these two may hold a spinning thread.
  // Measured against a local server: with two processors any spinning made
  // the slowest replies slower; with three, spinning in the waiting request
  // alone helped (it is awake anyway, having just written the request) and
  // the reader spinning as well did not; with four or more, both helped.
  map->spinning_threads_ = std::clamp(usable_processors() - 2, 0, 2);
  return map;
}

std::shared_ptr<ReplySlot> PendingMap::insert(std::int64_t id) {
  auto slot = std::make_shared<ReplySlot>();
  std::shared_ptr<ReplySlot> displaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = map_.try_emplace(id, slot);
    if (!inserted) displaced = std::exchange(it->second, slot);
    waiting_.store(map_.size(), std::memory_order_seq_cst);
    arrivals_.fetch_add(1, std::memory_order_seq_cst);
  }
  if (displaced) displaced->close();
  // Only while spinning pays: otherwise the reader sleeps until the reply.
  if (reader_asleep_.load(std::memory_order_seq_cst) && reader_spin() > std::chrono::nanoseconds::zero() &&
      reader_asleep_.exchange(false, std::memory_order_seq_cst)) {
    ring_doorbell();
  }
  return slot;
}

bool PendingMap::remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const bool erased = map_.erase(id) > 0;
  waiting_.store(map_.size(), std::memory_order_seq_cst);
  return erased;
}

bool PendingMap::deliver(std::int64_t id, json message) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  auto slot = std::move(it->second);
  map_.erase(it);
  waiting_.store(map_.size(), std::memory_order_seq_cst);
  slot->send(std::move(message));  // never blocks
  return true;
}

void PendingMap::close_all() {
  closed_.store(true, std::memory_order_seq_cst);
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(map_);
    waiting_.store(0, std::memory_order_seq_cst);
  }
  for (auto& [id, slot] : taken) slot->close();
}

std::size_t PendingMap::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

std::chrono::nanoseconds PendingMap::spin_budget() const {
  const std::chrono::nanoseconds spin = kReplySpin;
  return pace_ns_.load(std::memory_order_relaxed) <= spin.count() ? spin : std::chrono::nanoseconds::zero();
}

std::chrono::nanoseconds PendingMap::waiter_spin() const {
  return spinning_threads_ >= 1 ? spin_budget() : std::chrono::nanoseconds::zero();
}

std::chrono::nanoseconds PendingMap::reader_spin() const {
  return spinning_threads_ >= 2 ? spin_budget() : std::chrono::nanoseconds::zero();
}

void PendingMap::record_reply_time(std::chrono::nanoseconds took) {
  // A moving average over about the last eight replies. Concurrent requests
  // may lose one another's sample, which only blurs the average.
  const std::int64_t cap = 2 * std::chrono::nanoseconds(kReplySpin).count();
  const std::int64_t sample = std::clamp<std::int64_t>(took.count(), 0, cap);
  const std::int64_t average = pace_ns_.load(std::memory_order_relaxed);
  pace_ns_.store(average + (sample - average) / 8, std::memory_order_relaxed);
}

void PendingMap::open_doorbell() {
  // A reader that never spins needs no doorbell.
  if (spinning_threads_ < 2) return;
  std::lock_guard lock(mutex_);
  if (doorbell_) return;
  // Without an eventfd the reader simply sleeps on its pipe alone.
  doorbell_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  doorbell_fd_.store(doorbell_.get(), std::memory_order_release);
}

void PendingMap::ring_doorbell() {
  const int fd = doorbell();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) has rung already; nothing else can fail here.
  ssize_t written;
  do {
    written = ::write(fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

}  // namespace veltrane::mcp
