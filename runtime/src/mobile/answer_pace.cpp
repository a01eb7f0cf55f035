#include "mobile/answer_pace.hpp"

#include <algorithm>

namespace veltrane::runtime::mobile {

namespace {

double seconds(AnswerPace::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

AnswerPace::AnswerPace(std::uint64_t size, TcpProgress at, Clock::time_point now, Clock::time_point deadline)
    : size_(size), start_(at), deadline_(deadline), last_{now, 0, at.waiting}, since_(now) {
  looks_.push_back(last_);
}

// What the socket held at the start (the end of what went before) is taken
// first: what is taken beyond it is of this answer.
std::uint64_t AnswerPace::taken_at(TcpProgress at) const {
  const std::uint64_t acked = at.acked > start_.acked ? at.acked - start_.acked : 0;
  const std::uint64_t taken = acked > start_.waiting ? acked - start_.waiting : 0;
  return std::min(taken, size_);
}

void AnswerPace::look(TcpProgress at, Clock::time_point now) {
  now = std::max(now, last_.at);
  const Look look{now, std::max(taken_at(at), last_.taken), at.waiting};
  const auto lasted = now - last_.at;
  const auto stretch = now - since_ <= kStall ? now - since_ : lasted;
  const std::uint64_t took = look.taken - last_.taken;
  const bool keeps_waiting = look.waiting >= kWaiting;
  if (took > 0 || !keeps_waiting) since_ = now;
  // The phone took some, and could have taken more: its pace shows.
  if (took > 0 && keeps_waiting && stretch > Clock::duration::zero()) {
    shown_ += stretch;
    shown_taken_ += took;
    recent_.push_back(Stretch{stretch, took});
    recent_lasted_ += stretch;
    recent_taken_ += took;
    while (recent_.size() > 1 && recent_lasted_ - recent_.front().lasted >= kRecent) {
      recent_lasted_ -= recent_.front().lasted;
      recent_taken_ -= recent_.front().taken;
      recent_.pop_front();
    }
  }
  last_ = look;
  looks_.push_back(look);
  while (looks_.size() > 2 && now - looks_[1].at >= kRecent) looks_.pop_front();
}

bool AnswerPace::too_slow() const {
  if (last_.taken >= size_) return false;
  if (last_.at >= deadline_) return true;
  if (shown_ < kJudgeAfter) return false;
  const double all = static_cast<double>(shown_taken_) / seconds(shown_);
  const double recent = static_cast<double>(recent_taken_) / seconds(recent_lasted_);
  const double pace = std::max(all, recent);
  const double rest = static_cast<double>(size_ - last_.taken) / pace;
  return rest > seconds(deadline_ - last_.at);
}

// Over the whole of `kRecent`, however much less of the answer has gone by:
// what the phone's system takes at once into its receive buffer is no pace.
double AnswerPace::recent_rate() const {
  if (last_.at - looks_.front().at < kLookSoon) return -1;
  return static_cast<double>(last_.taken - looks_.front().taken) / seconds(kRecent);
}

std::uint64_t AnswerPace::room(std::uint64_t unsent) const {
  const double rate = recent_rate();
  const double backlog = rate * seconds(kBacklogTime);
  // A phone that takes this much a second or more: the socket's own
  // buffer (about as much) paces it.
  if (backlog >= static_cast<double>(kMaxBacklog)) return unsent;
  const std::uint64_t most = rate > 0 ? std::max(kMinBacklog, static_cast<std::uint64_t>(backlog)) : kMinBacklog;
  if (most <= last_.waiting) return 0;
  const std::uint64_t n = std::min(most - last_.waiting, unsent);
  return n >= std::min(kMinPart, unsent) ? n : 0;
}

AnswerPace::Clock::duration AnswerPace::next_look() const {
  const double rate = recent_rate();
  if (rate < 0) return kLookSoon;
  if (rate == 0) return kLookLate;
  const std::uint64_t most = std::max(kMinBacklog, static_cast<std::uint64_t>(rate * seconds(kBacklogTime)));
  // Until the phone has taken enough for a part.
  const double needed = static_cast<double>(last_.waiting + kMinPart - std::min(most, last_.waiting + kMinPart));
  const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(needed / rate));
  return std::clamp<Clock::duration>(wait, kLookSoon, kLookLate);
}

}  // namespace veltrane::runtime::mobile
