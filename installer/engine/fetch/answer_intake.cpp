#include "veltrane/installer/fetch/answer_intake.hpp"

#include <algorithm>

#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

namespace {

// An answer that runs past the file's `size` with nothing but the size to
// check it: its bytes cannot be told from a longer file's. Where the server
// named another size than the manifest's, that is why, and no rerun mends
// it.
FetchError too_long(const FileSizes& sizes, std::uint64_t size) {
  std::string text = msg::sent_more(size);
  if (const auto other = sizes.disagreeing()) {
    return FetchError{Fault::size, msg::sizes_disagree(text, *other, *sizes.listed()),
                      FailureCause{FailureCause::Kind::sizes_disagree}};
  }
  return FetchError{Fault::size, std::move(text), FailureCause{FailureCause::Kind::too_long}};
}

}  // namespace

void Intake::bound_by(const FileSizes& sizes, std::uint64_t from, std::uint64_t end, bool range,
                      TransferWatch& watch) {
  auto after = [from](std::uint64_t at) { return at > from ? at - from : 0; };
  if (const auto bound = sizes.bound()) {
    if (*bound < end) {
      limit_ = after(*bound);
      // The file ends at the size: an answer for the rest of it is whole
      // there, and a SHA-256 decides on it. A range that reaches past it (a
      // plan for a longer file) could never be whole: its answer ends as
      // one that nothing but the size checks.
      cut_ = sizes.checked() && !range;
      overrun_ = too_long(sizes, *bound);
      drops_bytes_ = true;
      if (cut_ && wanted_) wanted_ = std::min(*wanted_, *limit_);
    }
  } else if (const auto room = sizes.room(); room && *room < end) {
    // Nothing names the size: the room is the bound.
    limit_ = after(*room);
    cut_ = false;
    overrun_ = watch.no_room(std::nullopt);
    drops_bytes_ = false;
  }
}

FetchResult<Intake> Intake::whole(const http::ResponseHead& head, TransferWatch& watch, bool dropped,
                                  const std::optional<std::string>& sent) {
  watch.started_over(head, dropped, sent);
  Intake in;
  in.announced_ = head.body_length();
  if (in.announced_) watch.named(*in.announced_);
  const FileSizes sizes = watch.sizes();
  // Where nothing but the server names the size, one past the room is never
  // written.
  if (in.announced_ && !sizes.fits(*in.announced_)) return Unexpected<FetchError>(watch.no_room(in.announced_));
  // A body that names its length is whole at it; one that does not, at the
  // size known (short of it, the connection dropped).
  in.wanted_ = in.announced_ ? in.announced_ : sizes.bound();
  // The whole file: up to the size the download knows (the manifest's,
  // whatever the answer names). Past it, a SHA-256 decides on the bytes up
  // to it; nothing else can tell the answer from a longer file's.
  in.bound_by(sizes, 0, UINT64_MAX, false, watch);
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
  const FileSizes sizes = watch.sizes();
  if (range->total && !sizes.fits(*range->total)) return Unexpected<FetchError>(watch.no_room(range->total));
  const std::uint64_t from = asked.from;
  auto after = [from](std::uint64_t end) { return end > from ? end - from : 0; };
  // The answer's own end, never past the file's end it names, nor past the
  // end asked for: the bytes after it are not those asked for.
  std::uint64_t end = range->end + 1;
  if (range->total) end = std::min(end, *range->total);
  if (asked.end) end = std::min(end, *asked.end + 1);
  in.limit_ = after(end);
  in.cut_ = true;
  // Whole: a segment's range; one stream's rest of the file.
  const auto bound = sizes.bound();
  if (asked.end) {
    in.wanted_ = after(*asked.end + 1);
  } else if (range->total) {
    in.wanted_ = after(*range->total);
  } else {
    in.wanted_ = after(bound.value_or(range->end + 1));
  }
  // The file as the download knows it may end before (the manifest's size
  // before the end a 206 of a longer file names).
  in.bound_by(sizes, from, end, asked.end.has_value(), watch);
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
    // The bytes up to the limit are kept either way: past it they are cut
    // off, or the answer ends with its overrun.
    n = *limit_ - received_;
    if (cut_) {
      overran_ = true;
    } else {
      t.then = Then::overrun;
    }
  }
  received_ += n;
  t.keep = static_cast<std::size_t>(n);
  if (t.then == Then::overrun) return t;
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
