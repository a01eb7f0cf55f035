// The two transfer modes: one stream of the whole file, and one byte range of
// a preallocated part file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch/answer_intake.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

// Data is collected and written 1 MiB at a time.
constexpr std::size_t kWriteBuffer = 1u << 20;

using Next = http::BodySink::Next;

// The received bytes a sink holds in memory, 1 MiB at a time, bound for
// its file. Once a write has failed nothing more is written: the file's end
// is then unknown, and the attempt has failed anyway.
class WriteBuffer {
 public:
  WriteBuffer() { bytes_.reserve(kWriteBuffer + (512u << 10)); }

  // `file`: the file it writes, which a failure names the folder of.
  void open(UniqueFd fd, const fs::path& file) {
    fd_ = std::move(fd);
    file_ = file;
  }
  // A write failed: the bytes since the last good write are lost.
  bool broken() const { return broken_; }

  void append(const char* data, std::size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  bool full() const { return bytes_.size() >= kWriteBuffer; }

  // Writes what it holds; its bytes are then in the file.
  FetchResult<> write_out() {
    if (!fd_ || broken_ || bytes_.empty()) return {};
    auto w = detail::write_all(fd_.get(), bytes_.data(), bytes_.size());
    bytes_.clear();
    if (!w) {
      broken_ = true;
      return fetch_failure(Fault::local, msg::write_failed(w.error().text), detail::cause_of(w.error(), file_));
    }
    return {};
  }

  // Writes what it holds and closes the file.
  FetchResult<> close() {
    if (auto w = write_out(); !w) return w;
    if (fd_ && ::close(fd_.release()) != 0 && errno != EINTR) {
      const int error = errno;
      return fetch_failure(Fault::local, msg::flush_failed(sys_error_text(error)), system_cause(error, file_));
    }
    return {};
  }

 private:
  UniqueFd fd_;
  fs::path file_;
  std::vector<char> bytes_;
  bool broken_ = false;
};

// ---- one stream ------------------------------------------------------------

class SingleSink final : public http::BodySink {
 public:
  // `dropped`: a part file this request replaces was dropped before it (a
  // 206 of another copy showed it to be of no use); `sent`: the If-Range
  // the request carries.
  SingleSink(const std::string& url, fs::path part, std::uint64_t have, bool dropped,
             std::optional<std::string> sent, JobProgress& progress, TransferWatch& watch)
      : url_(url),
        part_(std::move(part)),
        have_(have),
        dropped_(dropped),
        sent_(std::move(sent)),
        progress_(progress),
        watch_(watch) {}

  Next on_head(const http::ResponseHead& head) override {
    // Opening may empty the part file: a cancelled job leaves it as it is.
    if (progress_.cancelled()) return fail(Fault::cancelled, msg::cancelled());
    if (head.status == 200 || head.status == 206) watch_.answered(head);
    std::uint64_t offset = 0;
    if (head.status == 200) {
      // Decided before the part file is emptied: an answer that may not
      // write leaves the bytes held as they are.
      auto intake = Intake::whole(head, watch_, have_ != 0 || dropped_, sent_);
      if (!intake) return fail(intake.error());
      intake_ = *intake;
      auto fd = detail::open_download_file(part_, detail::OpenFor::create);
      if (!fd) return fail(Fault::local, msg::create_failed(part_, fd.error().text), detail::cause_of(fd.error(), part_));
      buffer_.open(std::move(*fd), part_);
    } else if (head.status == 206) {
      // The rest of the file was asked for, from the bytes held.
      auto intake = Intake::partial(head, url_, Asked{have_, std::nullopt}, watch_);
      if (!intake) return fail(intake.error());
      // Another copy than the bytes held, with nothing to check the pieces
      // by: they cannot be its start, and it comes from byte 0.
      if (intake->another_copy()) {
        stale_ = true;
        return Next::Stop;
      }
      intake_ = *intake;
      auto fd = detail::open_download_file(part_, detail::OpenFor::append);
      if (!fd) return fail(Fault::local, msg::open_failed(part_, fd.error().text), detail::cause_of(fd.error(), part_));
      buffer_.open(std::move(*fd), part_);
      offset = have_;
    } else if (head.status == 416 && have_ != 0) {
      // The server has nothing past the bytes held: they are the whole file,
      // or they cannot be its start.
      if (Intake::holds_whole(head, have_, watch_)) {
        complete_ = true;
      } else {
        stale_ = true;
      }
      return Next::Stop;
    } else {
      return fail(Fault::server, msg::get_status(url_, head.status));
    }
    progress_.done.store(offset);
    return Next::Continue;
  }

  Next on_data(const char* data, std::size_t size) override {
    const Intake::Take take = intake_.take(size);
    if (take.keep > 0) {
      if (received_ == 0) watch_.piece();
      received_ += take.keep;
      progress_.done.fetch_add(take.keep);
      watch_.received(take.keep);
      buffer_.append(data, take.keep);
    }
    // An answer that runs past the file's size with nothing but the size to
    // check it is not taken as the file (it may be a longer one), nor one
    // that runs past the room: it ends with that reason.
    if (take.then == Intake::Then::overrun) {
      too_long_ = intake_.drops_bytes();
      return fail(intake_.overrun());
    }
    // Bytes that arrived with the cancel are kept with the others.
    if (progress_.cancelled()) return fail(Fault::cancelled, msg::cancelled());
    if (take.then == Intake::Then::filled) return Next::Stop;
    if (buffer_.full()) {
      if (auto w = buffer_.write_out(); !w) return fail(w.error());
    }
    return Next::Continue;
  }

  // The stream ended early: every byte received and checked goes to the
  // part file, so the next attempt asks from the first byte not held.
  FetchResult<> keep() { return buffer_.close(); }

  // The body ended: the rest of the buffer goes out, and an answer that
  // stopped short of the file's end is not the whole file.
  FetchResult<> finish() {
    if (auto closed = buffer_.close(); !closed) return closed;
    return intake_.ended(url_);
  }

  // The answer was ended once it brought what it may.
  bool filled() const { return intake_.filled(); }
  // It ran past the file's size with nothing but the size to check it: its
  // bytes go.
  bool too_long() const { return too_long_; }
  // A 416 said the part file holds the whole file.
  bool complete() const { return complete_; }
  // A 416 said the part file cannot be the start of the file.
  bool stale() const { return stale_; }
  const FetchError& error() const { return error_; }

 private:
  Next fail(FetchError error) {
    error_ = std::move(error);
    return Next::Stop;
  }
  Next fail(Fault fault, std::string text, FailureCause cause = {}) {
    return fail(FetchError{fault, std::move(text), std::move(cause)});
  }

  const std::string& url_;
  fs::path part_;
  std::uint64_t have_;
  bool dropped_;
  std::optional<std::string> sent_;
  JobProgress& progress_;
  TransferWatch& watch_;
  WriteBuffer buffer_;
  Intake intake_;
  std::uint64_t received_ = 0;
  bool too_long_ = false;
  bool complete_ = false;
  bool stale_ = false;
  FetchError error_;
};

// ---- one segment -------------------------------------------------------------

class SegmentSink final : public http::BodySink {
 public:
  // `sent`: the If-Range the request carries.
  SegmentSink(const std::string& url, const fs::path& part, std::atomic<std::uint64_t>& counter,
              JobProgress& progress, std::atomic<bool>& no_range, TransferWatch& watch,
              std::uint64_t from, std::uint64_t end, std::optional<std::string> sent)
      : url_(url),
        sent_(std::move(sent)),
        part_(part),
        counter_(counter),
        progress_(progress),
        no_range_(no_range),
        watch_(watch),
        from_(from),
        end_(end) {}

  Next on_head(const http::ResponseHead& head) override {
    if (progress_.cancelled() || no_range_.load()) return fail(Fault::cancelled, msg::cancelled());
    if (head.status == 200 || head.status == 206) watch_.answered(head);
    if (head.status == 200) {
      // A whole file for the very copy the If-Range named: the server cannot
      // bring a range of it with If-Range, and the range is asked again
      // without. Any other 200 is a server that ignores Range, or a file
      // that changed: one stream from byte 0.
      if (watch_.answered_whole(head, sent_)) return fail(Fault::server, msg::whole_for_if_range(url_, *sent_));
      return fail(Fault::server, msg::no_range());
    }
    if (head.status != 206) return fail(Fault::server, msg::get_status(url_, head.status));
    auto intake = Intake::partial(head, url_, Asked{from_, end_}, watch_);
    if (!intake) return fail(intake.error());
    // Another copy than the plan's, with nothing to check the pieces by: the
    // file comes as one stream from byte 0, as after a 200.
    if (intake->another_copy()) return fail(Fault::server, msg::no_range());
    intake_ = *intake;
    auto fd = detail::open_download_file(part_, detail::OpenFor::write);
    if (!fd) return fail(Fault::local, msg::open_failed(part_, fd.error().text), detail::cause_of(fd.error(), part_));
    if (::lseek(fd->get(), static_cast<off_t>(from_), SEEK_SET) < 0) {
      return fail(Fault::local, msg::seek_failed(last_sys_error()));
    }
    buffer_.open(std::move(*fd), part_);
    return Next::Continue;
  }

  Next on_data(const char* data, std::size_t size) override {
    if (no_range_.load()) return fail(Fault::cancelled, msg::cancelled());
    // Bytes past the range would land in the next segment's share: a server
    // may answer to the file's end, so the asked bytes are kept and the
    // request ends with them. Past the size the download knows (a plan for
    // a longer file), the answer is taken as one stream's would be.
    const Intake::Take take = intake_.take(size);
    if (take.keep > 0) {
      if (received_ == 0) watch_.piece();
      received_ += take.keep;
      progress_.done.fetch_add(take.keep);
      watch_.received(take.keep);
      buffer_.append(data, take.keep);
      pending_ += take.keep;
    }
    if (take.then == Intake::Then::overrun) return fail(intake_.overrun());
    // Bytes that arrived with the cancel are kept with the others.
    if (progress_.cancelled()) return fail(Fault::cancelled, msg::cancelled());
    if (take.then == Intake::Then::filled) return Next::Stop;
    if (buffer_.full()) {
      if (auto w = write_out(); !w) return fail(w.error());
    }
    return Next::Continue;
  }

  // The answer ended early: every byte received and checked goes to the
  // part file and into the segment's count, so the next request (and the
  // resume record) starts after it.
  FetchResult<> keep() {
    auto w = write_out();
    (void)buffer_.close();  // nothing is left to write
    return w;
  }

  FetchResult<> finish() {
    if (auto w = write_out(); !w) return w;
    if (auto closed = buffer_.close(); !closed) return closed;
    // A body that ended short leaves a hole: the bytes written are counted,
    // the rest is asked for again.
    return intake_.ended(url_);
  }

  // The request was ended once the range was whole.
  bool filled() const { return intake_.filled(); }
  // Bytes counted in the job's `done` but never written.
  std::uint64_t pending() const { return pending_; }
  const FetchError& error() const { return error_; }

 private:
  // Writes the buffer; only then do its bytes count as done in the segment.
  FetchResult<> write_out() {
    if (auto w = buffer_.write_out(); !w) return w;
    if (buffer_.broken()) return {};  // an earlier write failed: nothing more counts
    counter_.fetch_add(pending_);
    pending_ = 0;
    return {};
  }

  Next fail(FetchError error) {
    error_ = std::move(error);
    return Next::Stop;
  }
  Next fail(Fault fault, std::string text, FailureCause cause = {}) {
    return fail(FetchError{fault, std::move(text), std::move(cause)});
  }

  const std::string& url_;
  std::optional<std::string> sent_;
  const fs::path& part_;
  std::atomic<std::uint64_t>& counter_;
  JobProgress& progress_;
  std::atomic<bool>& no_range_;
  TransferWatch& watch_;
  std::uint64_t from_;
  std::uint64_t end_;
  WriteBuffer buffer_;
  Intake intake_;
  std::uint64_t pending_ = 0;
  std::uint64_t received_ = 0;
  FetchError error_;
};

FetchError transport_error(const std::string& url, const http::StreamError& e) {
  if (e.refused || e.endless_redirects) {
    // A redirect that is not followed, or redirects without end: another
    // request meets the same (an endless one is still tried again, as the
    // network fault it reports).
    return FetchError{e.refused ? Fault::refused : Fault::network, msg::get_failed(url, e.message),
                      FailureCause{FailureCause::Kind::redirects}};
  }
  return FetchError{Fault::network, e.after_head ? msg::read_failed(url, e.message)
                                                 : msg::get_failed(url, e.message)};
}

// Why a request was aborted: the job's cancel, or the rate floor.
FetchError abort_reason(const JobProgress& progress, TransferWatch& watch) {
  if (!progress.cancelled() && watch.too_slow()) return watch.slow_error();
  return FetchError{Fault::cancelled, msg::cancelled()};
}

FetchResult<> segment_attempt(const http::Client& client, const std::string& url,
                              const fs::path& part, std::atomic<std::uint64_t>& counter,
                              JobProgress& progress, std::atomic<bool>& no_range,
                              TransferWatch& watch, std::uint64_t from, std::uint64_t end) {
  http::StreamRequest request;
  request.url = url;
  request.range = "bytes=" + std::to_string(from) + "-" + std::to_string(end);
  request.if_range = watch.if_range();
  SegmentSink sink(url, part, counter, progress, no_range, watch, from, end, request.if_range);
  request.http1_only = true;
  request.abort_when = [&] { return progress.cancelled() || no_range.load() || watch.too_slow(); };
  auto streamed = client.stream(request, sink);
  if (streamed && (*streamed == http::StreamEnd::Complete ||
                   (*streamed == http::StreamEnd::Stopped && sink.filled()))) {
    auto finished = sink.finish();
    if (!finished) detail::subtract_saturating(progress.done, sink.pending());
    return finished;
  }
  // Ended early: the bytes that came are kept, whatever ended it.
  FetchResult<> result = sink.keep();
  if (result) {
    if (!streamed) {
      result = Unexpected<FetchError>(transport_error(url, streamed.error()));
    } else if (*streamed == http::StreamEnd::Stopped) {
      result = Unexpected<FetchError>(sink.error());
    } else {
      result = Unexpected<FetchError>(abort_reason(progress, watch));
    }
  }
  detail::subtract_saturating(progress.done, sink.pending());
  return result;
}

}  // namespace

FetchResult<> fetch_single(const http::Client& client, const std::string& url,
                           const fs::path& dest, JobProgress& progress, TransferWatch* shared) {
  // A watch of its own only when called alone: the download's is shared.
  std::optional<TransferWatch> own;
  if (shared == nullptr) own.emplace(progress);
  TransferWatch& watch = shared != nullptr ? *shared : *own;
  // A resume record belongs to a segmented transfer, whose part file was
  // preallocated to the full length with holes where segments had not
  // written yet: resuming it by its length would take the holes for data.
  // A cancelled job removes nothing: its files stay for a later resume.
  if (progress.cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
  // Anything at the record's name counts, a link too (a dangling one would
  // not pass for a record otherwise, and the holes for data).
  if (detail::name_taken(state_path(dest))) {
    remove_download(dest);
    watch.emptied();
  }

  const fs::path part = part_path(dest);
  // The part file was dropped in this call because the answer showed it
  // could not be the file's start: the answer from byte 0 that follows is a
  // restart, as one to a resume is.
  bool dropped = false;
  for (;;) {
    // Resumed from a regular part file only: the length of what a link
    // there leads to is no count of bytes fetched.
    const auto part_length = detail::own_file_length(part);
    if (!part_length) {
      return fetch_failure(Fault::local, msg::open_failed(part, part_length.error().text),
                           detail::cause_of(part_length.error(), part));
    }
    const std::uint64_t have = part_length->value_or(0);
    progress.done.store(have);
    http::StreamRequest request;
    request.url = url;
    if (have != 0) {
      request.range = "bytes=" + std::to_string(have) + "-";
      request.if_range = watch.if_range();
    }
    SingleSink sink(url, part, have, dropped, request.if_range, progress, watch);
    request.abort_when = [&] { return progress.cancelled() || watch.too_slow(); };
    auto streamed = client.stream(request, sink);
    if (streamed && *streamed == http::StreamEnd::Complete) return sink.finish();
    // Ended at the file's size: what came is the file, as far as the checks
    // can tell.
    if (streamed && *streamed == http::StreamEnd::Stopped && sink.filled()) {
      return sink.finish();
    }
    // An answer longer than the file, with only the size to check it by:
    // its bytes cannot be told from a longer file's, and go.
    if (sink.too_long()) {
      (void)sink.keep();
      if (!progress.cancelled()) ::unlink(part.c_str());
      return Unexpected<FetchError>(sink.error());
    }
    // Ended early: the bytes that came are kept, whatever ended it. A
    // failure to write them (a full disk) is the reason to report.
    if (auto kept = sink.keep(); !kept) return kept;
    if (!streamed) return Unexpected<FetchError>(transport_error(url, streamed.error()));
    if (*streamed == http::StreamEnd::Aborted) return Unexpected<FetchError>(abort_reason(progress, watch));
    if (sink.complete()) return {};
    if (!sink.stale()) return Unexpected<FetchError>(sink.error());
    // The part file cannot be the start of this file (a release that ships
    // a shorter file, say, or a 206 of another copy than the bytes held
    // when nothing checks the pieces): it goes, and the file comes from
    // byte 0. The second request carries no Range, so it cannot end here
    // again.
    if (progress.cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
      const int error = errno;
      return fetch_failure(Fault::local, msg::remove_failed(part, sys_error_text(error)),
                           system_cause(error, part.parent_path()));
    }
    watch.emptied();
    dropped = true;
  }
}

FetchResult<> fetch_segment(const http::Client& client, const std::string& url,
                            const fs::path& part, SegmentCounters& counters, JobProgress& progress,
                            std::atomic<bool>& no_range, std::size_t index, std::uint64_t length,
                            std::uint64_t start, std::uint64_t end, TransferWatch* shared) {
  // A watch of its own only when called alone: the download's is shared.
  std::optional<TransferWatch> own;
  if (shared == nullptr) own.emplace(progress);
  TransferWatch& watch = shared != nullptr ? *shared : *own;
  for (;;) {
    const std::uint64_t done = counters[index].load();
    if (done >= length) return {};
    auto attempt = segment_attempt(client, url, part, counters[index], progress, no_range, watch,
                                   start + done, end);
    if (attempt) continue;  // the counter now covers the range
    const FetchError& error = attempt.error();
    if (progress.cancelled() || no_range.load()) return attempt;
    if (error.text.size() >= 8 && text::starts_with(error.text, "no-range")) {
      no_range.store(true);
      return attempt;
    }
    // A retry cannot mend a refused redirect, a file that cannot be written
    // (a full disk) or a download under the rate floor.
    if (!retryable(error.fault)) return attempt;
    // The download's one budget: a request that brought bytes is followed
    // at once, and one that brought more than a sliver takes nothing from
    // it, so a connection that keeps dropping still moves the segment on.
    const auto wait = watch.retry(error, counters[index].load() - done, timing().segment_backoff);
    if (!wait) return Unexpected<FetchError>(wait.error());
    if (!detail::sleep_unless(*wait, [&] {
          return progress.cancelled() || no_range.load() || watch.too_slow();
        })) {
      return Unexpected<FetchError>(abort_reason(progress, watch));
    }
  }
}

}  // namespace veltrane::installer::fetch
