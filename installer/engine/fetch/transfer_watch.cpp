#include "veltrane/installer/fetch/transfer_watch.hpp"

#include <cmath>

#include "veltrane/common/text.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

namespace {

// A validator longer than this is not sent back.
constexpr std::size_t kMaxValidator = 256;

// A header value fit to be sent back as it is: visible ASCII and blanks.
bool sendable(const std::string& value) {
  if (value.empty() || value.size() > kMaxValidator) return false;
  for (const char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> if_range_validator(const http::ResponseHead& head) {
  if (auto etag = head.header("ETag"); etag && !text::starts_with(*etag, "W/") && sendable(*etag)) {
    return etag;
  }
  if (auto modified = head.header("Last-Modified"); modified && sendable(*modified)) return modified;
  return std::nullopt;
}

std::optional<std::string> copy_validator(const http::ResponseHead& head) {
  if (auto etag = head.header("ETag"); etag && sendable(*etag)) {
    // The tag alone, so that a weak ETag and the strong one of the same tag
    // name one copy; kept apart from any date by its mark.
    const std::string_view tag = text::starts_with(*etag, "W/") ? std::string_view(*etag).substr(2) : *etag;
    return "ETag " + std::string(tag);
  }
  if (auto modified = head.header("Last-Modified"); modified && sendable(*modified)) {
    return "Last-Modified " + *modified;
  }
  return std::nullopt;
}

std::optional<std::string> copy_naming(const http::ResponseHead& head) {
  if (auto etag = head.header("ETag"); etag && sendable(*etag)) return "ETag " + *etag;
  if (auto modified = head.header("Last-Modified"); modified && sendable(*modified)) {
    return "Last-Modified " + *modified;
  }
  return std::nullopt;
}

TransferWatch::TransferWatch(JobProgress& progress, RetryListener listener, bool checked, Now now)
    : progress_(progress),
      listener_(std::move(listener)),
      checked_(checked),
      floor_(timing().rate_floor),
      window_(timing().rate_window),
      gap_(timing().run_gap),
      now_(now),
      window_start_(now_()),
      sizes_({}, {}, checked) {
  window_end_.store((window_start_ + window_).time_since_epoch().count());
  last_look_.store(window_start_.time_since_epoch().count());
}

TransferWatch::~TransferWatch() {
  progress_.retrying.store(false);
  progress_.retry_counted.store(0);
}

void TransferWatch::received(std::uint64_t bytes) {
  received_.fetch_add(bytes, std::memory_order_relaxed);
  // Progress is what the download holds beyond the most it held: bytes that
  // fill up again what an answer from byte 0 dropped bring none.
  const std::uint64_t held = progress_.done.load();
  std::uint64_t mark = mark_.load();
  while (held > mark && !mark_.compare_exchange_weak(mark, held)) {
  }
  if (held <= mark) return;
  const std::uint64_t total = advanced_.fetch_add(held - mark) + (held - mark);
  std::uint64_t until = note_until_.load(std::memory_order_relaxed);
  if (until != 0 && total >= until && note_until_.compare_exchange_strong(until, 0)) {
    progress_.retrying.store(false);
    progress_.retry_counted.store(0);
  }
}

void TransferWatch::set_held(std::uint64_t bytes) { mark_.store(bytes); }

void TransferWatch::answered(const http::ResponseHead& head) {
  auto validator = copy_validator(head);
  if (!validator) return;
  std::lock_guard lock(mutex_);
  if (last_validator_ && *last_validator_ != *validator) ++changes_;
  last_validator_ = std::move(validator);
}

namespace {

// Whether an answer names the copy `sent` in If-Range names: its ETag's tag,
// weak or strong (RFC 9110's weak comparison), or its date.
bool names_sent_copy(const http::ResponseHead& head, const std::string& sent) {
  if (auto etag = head.header("ETag"); etag && sendable(*etag)) {
    const std::string_view tag = text::starts_with(*etag, "W/") ? std::string_view(*etag).substr(2) : *etag;
    if (tag == sent) return true;
  }
  const auto modified = head.header("Last-Modified");
  return modified && *modified == sent;
}

}  // namespace

bool TransferWatch::answered_whole(const http::ResponseHead& head, const std::optional<std::string>& sent) {
  if (!sent || !names_sent_copy(head, *sent)) return false;
  std::lock_guard lock(mutex_);
  if_range_broken_ = true;
  return true;
}

void TransferWatch::started_over(const http::ResponseHead& head, bool dropped,
                                 const std::optional<std::string>& sent) {
  // A resume asked for the bytes past those held with If-Range, and the
  // answer names that very copy yet sends it whole: asking with it would
  // bring the file whole every time.
  (void)answered_whole(head, sent);
  std::lock_guard lock(mutex_);
  validator_ = if_range_validator(head);
  copy_ = copy_naming(head);
  pieces_ = 0;
  earlier_ = false;
  restarted_ = dropped;
  // The server's copy changed (a file replaced on the server): this answer
  // is the file now, and its bytes are progress from byte 0 on. Only once:
  // a server whose copy keeps changing would otherwise bring progress for
  // ever without bringing the file.
  if (changes_ > 0 && !mark_restarted_) {
    mark_restarted_ = true;
    mark_.store(0);
  }
}

bool TransferWatch::went_on(const http::ResponseHead& head) {
  std::lock_guard lock(mutex_);
  auto copy = copy_naming(head);
  // Nothing checks the pieces: bytes that nothing vouches are those held
  // never join them (another copy, from a server that ignores If-Range or a
  // request asked without it; the copy held named otherwise, weak where it
  // was strong or strong where weak: a weak ETag proves no bytes alike).
  if (!checked_ && copy_ && copy && *copy_ != *copy) return false;
  if (!copy_) copy_ = std::move(copy);
  if (!validator_) validator_ = if_range_validator(head);
  restarted_ = false;
  return true;
}

void TransferWatch::emptied() {
  std::lock_guard lock(mutex_);
  pieces_ = 0;
  earlier_ = false;
}

void TransferWatch::piece() {
  std::lock_guard lock(mutex_);
  ++pieces_;
}

void TransferWatch::set_earlier(bool earlier) {
  std::lock_guard lock(mutex_);
  earlier_ = earlier;
}

std::optional<std::string> TransferWatch::if_range() {
  std::lock_guard lock(mutex_);
  // The copy changed again: an If-Range would only bring it whole once
  // more. The resume asks for the bytes as they are, and the digest decides.
  // Nothing checks a download without a SHA-256: it keeps asking with
  // If-Range, and the server decides.
  if (if_range_broken_ || (checked_ && changes_ >= 2)) return std::nullopt;
  return validator_;
}

void TransferWatch::set_sizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed,
                              std::optional<std::uint64_t> room, std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  sizes_ = FileSizes(listed, probed, checked_, room);
  folder_ = std::move(folder);
  if (const auto bound = sizes_.bound()) progress_.total.store(*bound);
}

FetchError TransferWatch::no_room(std::optional<std::uint64_t> size) const {
  std::lock_guard lock(mutex_);
  return FetchError{Fault::local, msg::no_room(size, sizes_.room().value_or(0), folder_),
                    cause_at(FailureCause::Kind::disk_full, folder_)};
}

void TransferWatch::named(std::uint64_t length) {
  std::lock_guard lock(mutex_);
  sizes_.named(length);
  if (const auto bound = sizes_.bound()) progress_.total.store(*bound);
}

FileSizes TransferWatch::sizes() const {
  std::lock_guard lock(mutex_);
  return sizes_;
}

std::uint32_t TransferWatch::pieces() const {
  std::lock_guard lock(mutex_);
  return pieces_;
}

bool TransferWatch::earlier() const {
  std::lock_guard lock(mutex_);
  return earlier_;
}

std::uint32_t TransferWatch::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

FetchResult<std::chrono::milliseconds> TransferWatch::retry(const FetchError& error,
                                                            std::uint64_t progressed,
                                                            std::chrono::milliseconds backoff,
                                                            std::optional<std::uint64_t> received) {
  const std::uint64_t came = received.value_or(progressed);
  std::uint32_t counted = 0;
  std::chrono::milliseconds wait{0};
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    last_error_ = error.text;
    const bool restarted = restarted_;
    restarted_ = false;
    if (progressed >= kSliver) {
      // Progress: the count starts afresh, and the next request goes at once.
      counted_ = 0;
      counted_bytes_ = 0;
      restarts_ = 0;
      tell = !told_uncounted_;
      told_uncounted_ = true;
    } else {
      counted = ++counted_;
      counted_bytes_ += progressed;
      if (restarted) ++restarts_;
      if (counted > kMaxRetries) {
        if (restarts_ == counted) {
          // Every answer started again from byte 0: the server ignores
          // Range, or its copy keeps changing under If-Range.
          // A copy that keeps changing is a server that cannot resume as
          // surely as one that ignores Range: a rerun meets the same.
          if (changes_ >= 2) {
            return Unexpected<FetchError>(
                FetchError{error.fault, msg::changing_copy(changes_, counted, mark_.load(), error.text),
                           FailureCause{FailureCause::Kind::no_resume}});
          }
          return Unexpected<FetchError>(FetchError{error.fault, msg::no_resume(counted, mark_.load(), error.text),
                                                   FailureCause{FailureCause::Kind::no_resume}});
        }
        if (counted_bytes_ == 0) return Unexpected<FetchError>(error);
        return Unexpected<FetchError>(FetchError{error.fault, msg::slivers(counted, counted_bytes_, error.text)});
      }
      if (came == 0) wait = backoff * (1 << counted);
      tell = true;
    }
  }
  progress_.retry_counted.store(counted);
  progress_.retrying.store(true);
  note_until_.store(advanced() + kSliver);
  if (tell && listener_) listener_(RetryNotice{error, counted, wait});
  return wait;
}

bool TransferWatch::too_slow() {
  if (slow_.load(std::memory_order_acquire)) return true;
  const Clock::time_point now = now_();
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep last = last_look_.load(std::memory_order_relaxed);
  if (Clock::duration(at - last) <= gap_ && at < window_end_.load(std::memory_order_relaxed)) {
    while (last < at && !last_look_.compare_exchange_weak(last, at, std::memory_order_relaxed)) {
    }
    return false;
  }
  std::lock_guard lock(mutex_);
  if (slow_.load()) return true;
  last = last_look_.load();
  if (last < at) last_look_.store(at);
  if (Clock::duration(at - last) > gap_) {
    // Nobody looked for longer than a running download ever leaves the
    // floor alone: the program did not run (it was stopped). That time is
    // not the link's: a new stretch starts now.
    window_start_ = now;
    window_bytes_ = received();
    window_end_.store((now + window_).time_since_epoch().count());
    return false;
  }
  if (at < window_end_.load()) return false;  // rolled meanwhile
  const double seconds = std::chrono::duration<double>(now - window_start_).count();
  const std::uint64_t got = received() - window_bytes_;
  if (static_cast<double>(got) < static_cast<double>(floor_) * seconds) {
    slow_rate_ = seconds > 0 ? static_cast<std::uint64_t>(std::llround(static_cast<double>(got) / seconds)) : 0;
    slow_seconds_ = seconds;
    slow_.store(true, std::memory_order_release);
    return true;
  }
  // The stretch was fast enough: the next one starts now.
  window_start_ = now;
  window_bytes_ += got;
  window_end_.store((now + window_).time_since_epoch().count());
  return false;
}

FetchError TransferWatch::slow_error() const {
  std::lock_guard lock(mutex_);
  return FetchError{Fault::slow, msg::too_slow(slow_rate_, slow_seconds_, floor_, last_error_)};
}

}  // namespace veltrane::installer::fetch
