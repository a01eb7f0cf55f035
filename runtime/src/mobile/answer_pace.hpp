#pragma once
// Whether a desk's answer that has a stand-in (registry.hpp: a content
// answer's, saying that it cannot reach the phone in time) can still reach
// its phone in time, and how much of it may wait in the socket for the
// phone. Judged from what the phone has taken of this answer: the bytes
// its connection acknowledged (tcp_progress.hpp) past those the socket
// still held of earlier messages when the answer's first byte went in; the
// time the phone spent on those is never this answer's.
//
//   the time    the whole must reach the phone by the answer's deadline
//               (`BridgeOptions::answer_time` after the desk queued it:
//               within the phone page's own wait for it, with room for the
//               stand-in's way);
//   its pace    is measured only over what shows it: the stretches up to
//               each look at which the phone had taken more of the answer
//               while at least `kWaiting` of it still waited in the socket
//               for it. A stretch runs from the last look at which it took
//               some or took all there was (a desk too busy to write fast
//               is not the phone's pace), and counts whole when it lasted at
//               most `kStall` (the steps in which a link takes what it is
//               sent); a longer one is a stall, of which only its last look
//               counts. The pace is the better of that over all such
//               stretches and over the latest `kRecent` of them, so that
//               neither a slow start nor a stall decides alone;
//   a verdict   comes only once such stretches add up to `kJudgeAfter`:
//               then the answer is given up when, at that pace, the rest
//               would not reach the phone by the deadline. Before that it is
//               given up only when the deadline comes (a phone that paused
//               from the start may take it all at once when it reads
//               again);
//   the socket  holds at most about `kBacklogTime` of the pace at which
//               the phone took the answer over the last `kRecent` (counted
//               over the whole of it from the answer's start, so that what
//               the phone's system takes at once into its receive buffer
//               does not pass for a pace; at least `kMinBacklog`; each part
//               at least `kMinPart`, or the rest). A phone that takes
//               `kMaxBacklog` a second or more is paced by the socket's own
//               buffer, which holds about as much. Once the answer is given
//               up, its stand-in follows within about that long, whatever
//               the link, not behind hundreds of KiB that a phone at
//               10 kB/s takes half a minute for.
//
// Plain arithmetic on what the caller saw: no clock, no socket.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "mobile/tcp_progress.hpp"

namespace veltrane::runtime::mobile {

class AnswerPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kJudgeAfter{2'000};
  static constexpr std::chrono::milliseconds kRecent{1'000};
  static constexpr std::uint64_t kWaiting = 4 * 1024;
  static constexpr std::chrono::milliseconds kStall{1'000};
  static constexpr std::chrono::milliseconds kBacklogTime{1'000};
  static constexpr std::uint64_t kMinBacklog = 16 * 1024;
  static constexpr std::uint64_t kMaxBacklog = 256 * 1024;
  static constexpr std::uint64_t kMinPart = 1024;
  // How soon to look again while the socket has no room: sooner while the
  // pace is not known yet, at most this late.
  static constexpr std::chrono::milliseconds kLookSoon{10};
  static constexpr std::chrono::milliseconds kLookLate{100};

  // An answer of `size` bytes starts to go into the socket at `now`, when
  // the socket stood at `at`; it must reach the phone by `deadline`.
  AnswerPace(std::uint64_t size, TcpProgress at, Clock::time_point now, Clock::time_point deadline);

  // A look at the socket at `now`.
  void look(TcpProgress at, Clock::time_point now);
  // As of the last look: whether the answer cannot reach the phone by its
  // deadline.
  bool too_slow() const;
  // As of the last look: how many of the answer's `unsent` bytes may go into
  // the socket now (0: none yet).
  std::uint64_t room(std::uint64_t unsent) const;
  // When to look again while there is no room.
  Clock::duration next_look() const;
  // The bytes of the answer that the phone has taken, as of the last look.
  std::uint64_t taken() const { return last_.taken; }

 private:
  struct Look {
    Clock::time_point at;
    std::uint64_t taken = 0;
    std::uint64_t waiting = 0;
  };
  struct Stretch {
    Clock::duration lasted;
    std::uint64_t taken = 0;
  };
  std::uint64_t taken_at(TcpProgress at) const;
  // Bytes a second that the phone took of the answer over the last
  // `kRecent`; negative while the looks span less than `kLookSoon`.
  double recent_rate() const;

  const std::uint64_t size_;
  const TcpProgress start_;
  const Clock::time_point deadline_;
  Look last_;
  // Where the stretch that the next look may show began.
  Clock::time_point since_;
  // The stretches that show the phone's pace: all of them summed, and the
  // latest `kRecent` of them.
  Clock::duration shown_{};
  std::uint64_t shown_taken_ = 0;
  std::deque<Stretch> recent_;
  Clock::duration recent_lasted_{};
  std::uint64_t recent_taken_ = 0;
  // The looks of the last `kRecent` (and the one before them).
  std::deque<Look> looks_;
};

}  // namespace veltrane::runtime::mobile
