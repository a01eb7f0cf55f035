/*
 * Puts together answers handed over in parts, keyed by push number, under one mutex. Each add
 * first sweeps out answers idle past the timeout, then appends the part only if it is the expected
 * next one from the same device and fits both byte bounds. held_ stays equal to the sum of all
 * open texts because every removal goes through drop or the final erase.
 */
#include "mobile/push_parts.hpp"

#include <utility>

namespace veltrane::runtime::mobile {

namespace {

const char* const kOutOfOrder = "a part of an answer came out of order";

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Whole mebibytes print as such: 67108864 gives "64 MiB", while 1000 gives "1000 bytes".
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Result<std::optional<std::string>> PushParts::add(const std::string& device_id, std::uint64_t push,
                                                  std::uint64_t index, std::string_view part, bool last,
                                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Sweeping first means that when an answer's previous part came too late, the answer is already
  // gone, and its next part is refused as out of order.
  sweep(now);
  auto it = answers_.find(push);
  if (index == 0) {
    // A part 0 starts the answer anew (the page counts its answers from 1
    // again when it loads again).
    if (it != answers_.end()) drop(it);
    if (answers_.size() >= limits_.answers) {
      return Err{"the desk holds " + std::to_string(limits_.answers) + " answers being handed over already"};
    }
    it = answers_.emplace(push, Answer{device_id, {}, 0, now}).first;
  } else if (it == answers_.end() || it->second.next != index || it->second.device_id != device_id) {
    if (it != answers_.end()) drop(it);
    return Err{std::string(kOutOfOrder)};
  }
  Answer& answer = it->second;
  // The check is written as a subtraction so it cannot overflow, since text.size() never passes
  // limits_.text. E.g. text at limit minus 10: a 20-byte part fails.
  if (part.size() > limits_.text - answer.text.size()) {
    drop(it);
    return Err{"an answer handed over in parts is larger than a phone's session holds (" + size_text(limits_.text) + ")"};
  }
  if (part.size() > limits_.in_all - held_) {
    drop(it);
    return Err{"the answers being handed over in parts hold " + size_text(limits_.in_all) + " already"};
  }
  answer.text.append(part);
  held_ += part.size();
  answer.next = index + 1;
  answer.at = now;
  if (!last) return std::optional<std::string>();
  std::string whole = std::move(answer.text);
  held_ -= whole.size();
  answers_.erase(it);
  return std::optional<std::string>(std::move(whole));
}

void PushParts::drop(std::map<std::uint64_t, Answer>::iterator it) {
  held_ -= it->second.text.size();
  answers_.erase(it);
}

void PushParts::sweep(Clock::time_point now) {
  for (auto it = answers_.begin(); it != answers_.end();) {
    auto next = std::next(it);
    if (now - it->second.at > limits_.timeout) drop(it);
    it = next;
  }
}

void PushParts::drop_device(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  for (auto it = answers_.begin(); it != answers_.end();) {
    auto next = std::next(it);
    if (it->second.device_id == device_id) drop(it);
    it = next;
  }
}

std::size_t PushParts::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t PushParts::answers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

PushParts& push_parts() {
  static auto* const parts = new PushParts();
  return *parts;
}

}  // namespace veltrane::runtime::mobile
