#include "mobile/answer_pace.hpp"

namespace veltrane::runtime::mobile {

bool AnswerPace::too_slow(TcpProgress now_at, Clock::time_point now, Clock::duration limit) const {
  const auto elapsed = now - started_;
  if (elapsed < kJudgeAfter || now_at.waiting < kWaiting) return false;
  // What the socket held at the start (the end of what went before) is
  // taken first: what is taken beyond it is of this message.
  const std::uint64_t before = start_.waiting;
  const std::uint64_t acked = now_at.acked > start_.acked ? now_at.acked - start_.acked : 0;
  const std::uint64_t taken = acked > before ? acked - before : 0;
  if (taken == 0) return true;
  if (taken >= size_) return false;
  // The rest at the pace so far: elapsed × rest / taken.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rest = seconds * static_cast<double>(size_ - taken) / static_cast<double>(taken);
  return seconds + rest > std::chrono::duration<double>(limit).count();
}

}  // namespace veltrane::runtime::mobile
