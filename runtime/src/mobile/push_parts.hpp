#pragma once
// Answers that the desk page hands over in parts (`rt_mobile_push_part`):
// an answer's JSON text comes part after part, each a call of its own, and
// once the last has come the whole is read and queued for its phone, as a
// pushed message is. The program's main thread reads every call of the
// page, so a big answer in one call would hold it for as long as the answer
// takes to read (about a fifth of a second for 20 MB); in parts it is held
// only as long as a part takes, and other phones' answers are read between
// them.
//
// What the parts hold is bounded, however the page calls: one answer at
// most `Limits::text` (the most a phone's session holds: a longer answer
// could never be queued), all answers being handed over at most
// `Limits::in_all` and `Limits::answers` of them; each part must follow the
// one before within `Limits::timeout`, else the answer is dropped (looked at
// whenever a part comes). Parts come in order, numbered from 0; a part 0
// starts its answer anew. A phone that has gone takes its answers with it
// (`drop_device`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mobile/registry.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::runtime::mobile {

class PushParts {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t text = kMaxQueuedBytes;
    std::size_t in_all = 64 * 1024 * 1024;
    std::size_t answers = 64;
    std::chrono::milliseconds timeout{10'000};
  };

  explicit PushParts(Limits limits) : limits_(limits) {}
  PushParts() : PushParts(Limits{}) {}

  // Part `index` (from 0) of answer `push` for `device_id`. The answer's
  // whole text once `last` has come, else nothing; an error text when the
  // part is refused, and then the answer is dropped.
  Result<std::optional<std::string>> add(const std::string& device_id, std::uint64_t push, std::uint64_t index,
                                         std::string_view part, bool last, Clock::time_point now = Clock::now());
  // The answers being handed over for a phone that has gone are dropped.
  void drop_device(const std::string& device_id);
  // The bytes held by the answers being handed over, and how many they are.
  std::size_t held() const;
  std::size_t answers() const;

 private:
  struct Answer {
    std::string device_id;
    std::string text;
    std::uint64_t next = 0;
    Clock::time_point at;
  };
  // Under `mutex_`.
  void drop(std::map<std::uint64_t, Answer>::iterator it);
  void sweep(Clock::time_point now);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_ = 0;
};

// The process-wide store, created on first use.
PushParts& push_parts();

}  // namespace veltrane::runtime::mobile
