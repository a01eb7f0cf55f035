#include "veltrane/installer/fetch/answer_intake.hpp"

#include <algorithm>

#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

Intake Intake::whole(const http::ResponseHead& head, TransferWatch& watch, bool dropped) {
  watch.started_over(head, dropped);
  Intake in;
  in.announced_ = head.body_length();
  if (in.announced_) watch.named(*in.announced_);
  // The whole file: up to the size the download knows. Past it, a SHA-256
  // decides on the bytes up to it; nothing else can tell the answer from a
  // longer file's.
  if (const auto bound = watch.sizes().bound()) {
    in.limit_ = *bound;
    in.size_ = *bound;
    in.cut_ = watch.checked();
  }
  // A body that names its length is whole at it; one that does not, at the
  // size known (short of it, the connection dropped).
  in.wanted_ = in.announced_ ? in.announced_ : in.limit_;
  return in;
}

FetchResult<Intake> Intake::partial(const http::ResponseHead& head, const std::string& url, const Asked& asked,
                                    TransferWatch& watch) {
  const auto raw = head.header("Content-Range");
  const auto range = raw ? parse_content_range(*raw) : std::nullopt;
  if (!range || range->start != asked.from) {
    return fetch_failure(Fault::server, msg::wrong_content_range(url, raw.value_or(""), asked.from));
  }
  Intake in;
  if (!watch.went_on(head)) {
    in.another_copy_ = true;
    return in;
  }
  if (range->total) watch.named(*range->total);
  const std::uint64_t from = asked.from;
  auto after = [from](std::uint64_t end) { return end > from ? end - from : 0; };
  // The answer's own end, never past the file's end it names, nor past the
  // end asked for: the bytes after it are not those asked for.
  std::uint64_t end = range->end + 1;
  if (range->total) end = std::min(end, *range->total);
  if (asked.end) end = std::min(end, *asked.end + 1);
  in.limit_ = after(end);
  in.cut_ = true;
  // The file as the download knows it may end before.
  const auto bound = watch.sizes().bound();
  if (bound && *bound < end) {
    in.limit_ = after(*bound);
    in.size_ = *bound;
    in.cut_ = watch.checked();
  }
  // Whole: a segment's range; one stream's rest of the file.
  if (asked.end) {
    in.wanted_ = after(*asked.end + 1);
  } else if (range->total) {
    in.wanted_ = after(*range->total);
  } else {
    in.wanted_ = after(bound.value_or(range->end + 1));
  }
  in.announced_ = head.body_length();
  return in;
}

bool Intake::holds_whole(const http::ResponseHead& head, std::uint64_t held, TransferWatch& watch) {
  const auto raw = head.header("Content-Range");
  const std::optional<std::uint64_t> named = raw ? parse_unsatisfied_range(*raw) : std::nullopt;
  if (named) watch.named(*named);
  if (named && *named != held) return false;
  return watch.sizes().may_be(held);
}

Intake::Take Intake::take(std::size_t size) {
  Take t;
  std::uint64_t n = size;
  if (limit_ && received_ + n > *limit_) {
    if (!cut_) {
      t.then = Then::too_long;
      return t;
    }
    n = *limit_ - received_;
    overran_ = true;
  }
  received_ += n;
  t.keep = static_cast<std::size_t>(n);
  // Where the bytes past the limit are cut, the answer ends at it, unless
  // it says it ends there itself (its connection then serves the next
  // request).
  if (cut_ && limit_ && received_ == *limit_ && (overran_ || announced_ != limit_)) {
    filled_ = true;
    t.then = Then::filled;
  }
  return t;
}

FetchResult<> Intake::ended(const std::string& url) const {
  if (wanted_ && received_ < *wanted_) {
    return fetch_failure(Fault::server, msg::wrong_range_length(url, received_, *wanted_));
  }
  return {};
}

}  // namespace veltrane::installer::fetch
