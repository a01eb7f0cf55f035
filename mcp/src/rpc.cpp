#include "veltrane/mcp/rpc.hpp"

#include <limits>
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
  }
  cv_.notify_all();
}

void ReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
}

ReplySlot::Outcome ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline, json& out) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return done_; })) return Outcome::TimedOut;
  if (!message_) return Outcome::Closed;
  out = std::move(*message_);
  message_.reset();
  return Outcome::Message;
}

std::shared_ptr<PendingMap> PendingMap::create() { return std::make_shared<PendingMap>(); }

std::shared_ptr<ReplySlot> PendingMap::insert(std::int64_t id) {
  auto slot = std::make_shared<ReplySlot>();
  std::shared_ptr<ReplySlot> displaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = map_.try_emplace(id, slot);
    if (!inserted) displaced = std::exchange(it->second, slot);
  }
  if (displaced) displaced->close();
  return slot;
}

bool PendingMap::remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return map_.erase(id) > 0;
}

bool PendingMap::deliver(std::int64_t id, json message) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  auto slot = std::move(it->second);
  map_.erase(it);
  slot->send(std::move(message));  // never blocks
  return true;
}

void PendingMap::close_all() {
  closed_.store(true, std::memory_order_seq_cst);
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(map_);
  }
  for (auto& [id, slot] : taken) slot->close();
}

std::size_t PendingMap::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace veltrane::mcp
