#pragma once
// What the requests of one download share, across its attempts and its
// segments, so that a download ends however its feed misbehaves:
//
//   the retry budget   five retries in a row for requests that bring next
//                      to nothing (less than a sliver, kSliver bytes); a
//                      request that brings more starts the count afresh and
//                      is followed at once, so a connection that keeps
//                      dropping still brings the file. A request that
//                      brought a sliver is followed at once too; only one
//                      that brought nothing waits, longer each time;
//   the rate floor     fewer than `rate_floor` bytes a second over a stretch
//                      of `rate_window` (fetch_timing.hpp) fails the
//                      download, with its rate;
//   the validator      the first answer's strong ETag, else its
//                      Last-Modified: a resume sends it as If-Range, so a
//                      file changed on the server comes whole;
//   the pieces         how many answers the part file is made of since it
//                      last started from byte 0, and whether it holds bytes
//                      an earlier run left: the artifact job fetches a file
//                      made of pieces once more when it fails its checksum;
//   the retry note     JobProgress::retrying and retry_counted while a retry
//                      is under way, for the progress rows; and a listener
//                      that hears of each retry, for the log.
//
// Safe from any thread (the segments of one download run on threads of
// their own): counters are atomics, the rest sits behind a small lock held
// for no wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "veltrane/installer/fetch/fetch_error.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"

namespace veltrane::installer::fetch {

// A request that brings fewer bytes than this brought next to nothing.
inline constexpr std::uint64_t kSliver = 4096;
// Retries in a row a download has for requests that bring next to nothing.
inline constexpr std::uint32_t kMaxRetries = 5;

// What an answer gives If-Range: its ETag when strong (a weak one, "W/…",
// never matches there), else its Last-Modified; only a value of visible
// ASCII and blanks of at most 256 bytes, which can be sent back as it is.
std::optional<std::string> if_range_validator(const http::ResponseHead& head);

// A retry about to be made.
struct RetryNotice {
  const FetchError& error;         // why the request failed
  std::uint32_t counted = 0;       // its place in the budget (1 to 5); 0: it takes none
  std::chrono::milliseconds wait;  // before the retry
};
// Hears of counted retries each time, of the others the first time only.
using RetryListener = std::function<void(const RetryNotice&)>;

class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The rate floor and its stretch come from timing() now; the stretch
  // starts now.
  explicit TransferWatch(JobProgress& progress, RetryListener listener = {});
  // A download that ends takes its retry note with it.
  ~TransferWatch();
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // ---- bytes and answers ----

  // `bytes` of an answer's body arrived.
  void received(std::uint64_t bytes);
  // Every byte received so far.
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

  // A 200: the part file starts again from byte 0 with this answer, which
  // gives the validator (or takes it away).
  void started_over(const http::ResponseHead& head);
  // A 206 that goes on from the bytes held: its validator, when none is
  // known yet.
  void went_on(const http::ResponseHead& head);
  // The part file was emptied or made afresh without an answer (a fresh
  // segment plan, a stale part file dropped).
  void emptied();
  // The first bytes of an answer went into the part file.
  void piece();
  // The bytes in the part file when the download began are an earlier
  // run's.
  void set_earlier(bool earlier);

  // The If-Range value for a resume, when there is one.
  std::optional<std::string> if_range() const;
  // Answers the part file is made of since it last started from byte 0.
  std::uint32_t pieces() const;
  // It still holds bytes an earlier run left.
  bool earlier() const;

  // ---- the budget ----

  // After a request failed (a network or server fault) having brought
  // `brought` bytes: the wait before the next (backoff × 2^n for the n-th
  // counted retry when it brought nothing; none otherwise), or, when the
  // budget is spent, the error to end with (the request's own, or, when
  // slivers came, one that says how little the attempts brought). Sets the
  // retry note and tells the listener.
  FetchResult<std::chrono::milliseconds> retry(const FetchError& error, std::uint64_t brought,
                                               std::chrono::milliseconds backoff);

  // ---- the floor ----

  // Whether the download's rate stayed under the floor for a whole
  // stretch; once true, always true. Cheap enough to poll on every chunk.
  bool too_slow();
  // The error a download under the floor ends with.
  FetchError slow_error() const;

 private:
  JobProgress& progress_;
  RetryListener listener_;
  const std::uint64_t floor_;
  const Clock::duration window_;

  std::atomic<std::uint64_t> received_{0};
  // The retry note goes when the bytes received reach this (0: no note).
  std::atomic<std::uint64_t> note_until_{0};
  std::atomic<bool> slow_{false};
  std::atomic<Clock::rep> window_end_;

  mutable std::mutex mutex_;
  // The stretch being measured.
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  // Figures of a stretch under the floor.
  std::uint64_t slow_rate_ = 0;
  double slow_seconds_ = 0;
  // The budget.
  std::uint32_t counted_ = 0;
  std::uint64_t counted_bytes_ = 0;
  bool told_uncounted_ = false;
  std::string last_error_;
  // The part file.
  std::optional<std::string> validator_;
  std::uint32_t pieces_ = 0;
  bool earlier_ = false;
};

}  // namespace veltrane::installer::fetch
