#pragma once
// Whether a message being written to a phone can still reach it in time,
// judged from what the phone has taken of it so far (TCP's acknowledged
// bytes). A message that has a stand-in (registry.hpp: a content answer's,
// saying that it cannot reach the phone) is given up for it when, at the
// pace the phone has taken it since its start, the rest would not reach the
// phone within the time for it (`BridgeOptions::answer_time`): a phone on a
// slow link is told so within a second or two, and its later answers are
// not held behind the message, rather than the phone waiting in silence
// (the phone page counts the desk as gone after 10 s without a message)
// until the write deadline drops it.
//
// Only a phone that keeps the desk waiting is judged: once at least
// `kJudgeAfter` has passed, and while bytes of the message wait in the
// socket for it. A desk too busy to write fast is not the phone's pace.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "mobile/tcp_progress.hpp"

namespace veltrane::runtime::mobile {

class AnswerPace {
 public:
  using Clock = std::chrono::steady_clock;
  // The phone's pace is measured over at least this long.
  static constexpr std::chrono::milliseconds kJudgeAfter{1'000};
  // Bytes waiting in the socket for the phone at least this many: the desk
  // is waiting for the phone.
  static constexpr std::uint64_t kWaiting = 16 * 1024;

  // A message of `size` bytes starts; the socket stood at `at`.
  void start(std::size_t size, TcpProgress at, Clock::time_point now) {
    size_ = size;
    start_ = at;
    started_ = now;
  }
  // Whether the message cannot reach the phone within `limit` of its start,
  // as the socket stands at `now_at`.
  bool too_slow(TcpProgress now_at, Clock::time_point now, Clock::duration limit) const;

 private:
  std::size_t size_ = 0;
  TcpProgress start_;
  Clock::time_point started_;
};

}  // namespace veltrane::runtime::mobile
