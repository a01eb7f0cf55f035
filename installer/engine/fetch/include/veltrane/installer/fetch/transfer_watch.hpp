#pragma once
// What the requests of one download share, across its attempts and its
// segments, so that a download ends however its feed misbehaves, and each
// bound measures one thing:
//
//   progress           what the download holds beyond the most it held
//                      before (a high-water mark), not what it received: an
//                      answer that starts again from byte 0 brings progress
//                      only once it gets past that mark. The first time the
//                      server's copy changes the new copy is taken as the
//                      file, and the mark starts again from 0 for it, once;
//   the retry budget   five retries in a row for requests that bring next
//                      to no progress (less than a sliver, kSliver bytes); a
//                      request that brings more starts the count afresh and
//                      is followed at once, so a connection that keeps
//                      dropping still brings the file. A request that
//                      received bytes is followed at once too; only one
//                      that received nothing waits, longer each time;
//   the rate floor     the link: fewer bytes received than `rate_floor` a
//                      second over a stretch of `rate_window`
//                      (fetch_timing.hpp) fails the download, with its rate.
//                      Every byte received counts, also bytes that fill up
//                      again what an answer from byte 0 dropped (the budget
//                      sees to a server that never gets past them). A
//                      stretch holds only time in which the program ran: a
//                      pause of `run_gap` between two looks at the floor
//                      (the process was stopped) starts it again;
//   the validator      which copy the part file holds: that of the first
//                      answer that named one, or of the answer that started
//                      the part file again. Its ETag names the copy, weak or
//                      strong (two ETags with the same tag name one copy,
//                      two that differ two, whether "W/" marks either), else
//                      its Last-Modified. A resume sends a strong ETag or the
//                      date as If-Range (a weak ETag never), so the server
//                      decides: a file changed on the server comes whole
//                      from byte 0. Answers that name another copy than the
//                      one before count as changes of the server's copy;
//                      from the second, a download that a SHA-256 checks
//                      resumes without If-Range (the digest decides). One
//                      that nothing checks always sends it, and joins to the
//                      bytes held only a 206 that names their copy as they
//                      were named (a weak ETag proves no bytes alike: "a"
//                      held and a 206 of W/"a" are not joined, nor a 206 of
//                      another copy, from a server that ignores If-Range or
//                      a request asked without it): the part file starts
//                      again from byte 0 instead, which counts as a restart.
//                      A 200 that names the very copy a resume sent in
//                      If-Range (its ETag's tag, weak or strong, or its
//                      date) shows a server whose If-Range can never bring a
//                      range of it: later resumes go without it;
//   the sizes          the sizes the file is named with (file_sizes.hpp):
//                      the manifest's, the HEAD's and the answers', and the
//                      room of the download's folder; the job's `total` is
//                      the most the part file may hold;
//   the pieces         how many answers the part file is made of since it
//                      last started from byte 0, and whether it holds bytes
//                      an earlier run left: the artifact job fetches a file
//                      made of pieces once more when it fails its checksum;
//   the mode           a segmented download that met an answer from byte 0
//                      goes on as one stream to its end: its part file is
//                      not planned and emptied again;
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
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "veltrane/installer/fetch/fetch_error.hpp"
#include "veltrane/installer/fetch/file_sizes.hpp"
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
// Which copy an answer is of: its ETag's tag, "W/" or not (weak comparison),
// else its Last-Modified; the same limits as above. Two answers whose
// values differ are of two copies.
std::optional<std::string> copy_validator(const http::ResponseHead& head);
// How an answer names its copy, as written: its ETag with its weak mark,
// else its Last-Modified; the same limits as above. A weak ETag says the
// copy means the same, never that its bytes are alike: where nothing but
// the validators can tell, a 206 joins the bytes held only when it names
// their copy in the very same way ("a" and W/"a" name one copy, yet only
// "a" vouches for its bytes).
std::optional<std::string> copy_naming(const http::ResponseHead& head);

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
  // Where the floor reads the time: the steady clock; a test's own clock,
  // which moves only when the test moves it.
  using Now = Clock::time_point (*)();

  // The rate floor and its stretch come from timing() now; the stretch
  // starts now. `checked`: a SHA-256 will decide whether the file is the
  // right one.
  explicit TransferWatch(JobProgress& progress, RetryListener listener = {}, bool checked = false,
                         Now now = &Clock::now);
  // A download that ends takes its retry note with it.
  ~TransferWatch();
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // ---- bytes and answers ----

  // `bytes` of an answer's body arrived and are counted in the job's `done`
  // (the bytes held): add them there first.
  void received(std::uint64_t bytes);
  // Every byte received so far.
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  // Progress so far: every byte by which the mark rose.
  std::uint64_t advanced() const { return advanced_.load(std::memory_order_relaxed); }
  // The most the download has held (since the mark last started again).
  std::uint64_t mark() const { return mark_.load(std::memory_order_relaxed); }
  // The part file holds `bytes` when the download begins (an earlier
  // run's): they are the mark, and bring no progress.
  void set_held(std::uint64_t bytes);

  // A 200 or 206 answer arrived: its validator, compared with the answer
  // before. Call before the answer touches the part file.
  void answered(const http::ResponseHead& head);

  // A 200: the part file starts again from byte 0 with this answer, which
  // gives the validator (or takes it away). `dropped`: bytes held were
  // dropped for it (a resume answered from byte 0, or a part file that a
  // 206 of another copy showed to be of no use); `sent`: the If-Range the
  // request carried (see answered_whole).
  void started_over(const http::ResponseHead& head, bool dropped = false,
                    const std::optional<std::string>& sent = std::nullopt);
  // A 200 to a request that carried If-Range `sent`: whether it names that
  // very copy (its ETag's tag, weak or strong, or its date), so that the
  // server's If-Range can never bring a range of it (one that is broken, or
  // a backend that names the copy by a weak ETag, which RFC 9110 never lets
  // If-Range match). Later resumes then go without If-Range: the SHA-256
  // decides where there is one; without one, a 206 must still name the copy
  // held. One stream takes such a 200 as the file from byte 0; a segment
  // asks its range again.
  bool answered_whole(const http::ResponseHead& head, const std::optional<std::string>& sent);
  // A 206 that would go on from the bytes held: whether its bytes may join
  // them. A download that no SHA-256 checks joins only an answer that names
  // the copy of the bytes held in the same way (copy_naming), or names none
  // where they name none; otherwise the part file must start again from
  // byte 0. It takes the answer's validator when none is known yet.
  [[nodiscard]] bool went_on(const http::ResponseHead& head);
  // The part file was emptied or made afresh without an answer (a fresh
  // segment plan, a stale part file dropped).
  void emptied();
  // The first bytes of an answer went into the part file.
  void piece();
  // The bytes in the part file when the download began are an earlier
  // run's.
  void set_earlier(bool earlier);

  // The If-Range value for a resume, when there is one (none once the
  // server's copy has changed twice in a download that a SHA-256 checks,
  // nor once the server's If-Range proved broken).
  std::optional<std::string> if_range();
  // Answers the part file is made of since it last started from byte 0.
  std::uint32_t pieces() const;
  // It still holds bytes an earlier run left.
  bool earlier() const;
  // How often the server's copy changed during the download.
  std::uint32_t changes() const;

  // A SHA-256 will decide whether the file is the right one.
  bool checked() const { return checked_; }

  // ---- the file's size ----

  // The sizes the manifest (`listed`) and the HEAD (`probed`) name, and
  // what the download's folder `folder` had room for when it began
  // (file_sizes.hpp). Without this call the download knows none but those
  // its answers name.
  void set_sizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed,
                 std::optional<std::uint64_t> room = std::nullopt, std::filesystem::path folder = {});
  // The failure of a download whose server names `size` bytes (none: sends
  // them without naming a size) past the room, where nothing else names the
  // size: the folder's free space is what a rerun needs.
  FetchError no_room(std::optional<std::uint64_t> size) const;
  // An answer named the file's length.
  void named(std::uint64_t length);
  // The sizes as named so far.
  FileSizes sizes() const;

  // A segmented download turned into one stream; it stays one.
  void fell_back() { one_stream_.store(true); }
  bool one_stream() const { return one_stream_.load(); }

  // ---- the budget ----

  // After a request failed (a network or server fault) having brought
  // `progressed` bytes of progress and received `received` bytes (the same
  // when not given): the wait before the next (backoff × 2^n for the n-th
  // counted retry when it received nothing; none otherwise), or, when the
  // budget is spent or the download unsettled, the error to end with (the
  // request's own, or one that says how little the attempts brought, or
  // that they all started again from byte 0, or how often the server's copy
  // changed). Sets the retry note and tells the listener.
  FetchResult<std::chrono::milliseconds> retry(const FetchError& error, std::uint64_t progressed,
                                               std::chrono::milliseconds backoff,
                                               std::optional<std::uint64_t> received = std::nullopt);

  // ---- the floor ----

  // Whether the bytes received stayed under the floor for a whole stretch;
  // once true, always true. Cheap enough to poll on every chunk.
  bool too_slow();
  // The error a download under the floor ends with.
  FetchError slow_error() const;

 private:
  JobProgress& progress_;
  RetryListener listener_;
  const bool checked_;
  const std::uint64_t floor_;
  const Clock::duration window_;

  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> mark_{0};
  std::atomic<std::uint64_t> advanced_{0};
  std::atomic<bool> one_stream_{false};
  // The retry note goes when the progress reaches this (0: no note).
  std::atomic<std::uint64_t> note_until_{0};
  std::atomic<bool> slow_{false};
  const Clock::duration gap_;
  const Now now_;
  std::atomic<Clock::rep> window_end_;
  // The last look at the floor: a pause of `gap_` after it is time in which
  // the program did not run.
  std::atomic<Clock::rep> last_look_;

  mutable std::mutex mutex_;
  // The stretch being measured: its start, and the bytes received before
  // it.
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  // Figures of a stretch under the floor.
  std::uint64_t slow_rate_ = 0;
  double slow_seconds_ = 0;
  // The budget: retries in a row, their progress, how many of them
  // followed an answer from byte 0.
  std::uint32_t counted_ = 0;
  std::uint64_t counted_bytes_ = 0;
  std::uint32_t restarts_ = 0;
  bool restarted_ = false;  // the last answer dropped bytes held
  bool told_uncounted_ = false;
  std::string last_error_;
  // The server's copy: the last answer's validator, the changes seen, and
  // whether the mark has started again for a new copy.
  std::optional<std::string> last_validator_;
  std::uint32_t changes_ = 0;
  bool mark_restarted_ = false;
  // The part file: the validator of its copy, the If-Range of the last
  // resume (a single stream asks one at a time), a server whose If-Range
  // answered its own validator with a 200.
  std::optional<std::string> validator_;
  std::optional<std::string> copy_;  // as named (copy_naming)
  bool if_range_broken_ = false;
  std::uint32_t pieces_ = 0;
  bool earlier_ = false;
  FileSizes sizes_;
  std::filesystem::path folder_;  // the download's folder, which the room is of
};

}  // namespace veltrane::installer::fetch
