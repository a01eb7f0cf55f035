// The two transfer modes: one stream of the whole file, and one byte range of
// a preallocated part file.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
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

// What a 206 answer must say about its bytes: they start where we asked.
Result<ContentRange> check_partial(const http::ResponseHead& head, const std::string& url,
                                   std::uint64_t from) {
  const auto raw = head.header("Content-Range");
  const auto range = raw ? parse_content_range(*raw) : std::nullopt;
  if (!range || range->start != from) {
    return Err{msg::wrong_content_range(url, raw.value_or(""), from)};
  }
  return *range;
}

// ---- one stream ------------------------------------------------------------

class SingleSink final : public http::BodySink {
 public:
  SingleSink(const std::string& url, fs::path part, std::uint64_t have, JobProgress& progress)
      : url_(url), part_(std::move(part)), have_(have), progress_(progress) {
    buffer_.reserve(kWriteBuffer + (512u << 10));
  }

  Next on_head(const http::ResponseHead& head) override {
    // Opening may empty the part file: a cancelled job leaves it as it is.
    if (progress_.cancelled()) return fail(msg::cancelled());
    std::uint64_t offset = 0;
    if (head.status == 200) {
      auto fd = detail::open_download_file(part_, detail::OpenFor::create);
      if (!fd) return fail(msg::create_failed(part_, fd.error()));
      fd_ = std::move(*fd);
    } else if (head.status == 206) {
      auto range = check_partial(head, url_, have_);
      if (!range) return fail(range.error());
      // The rest of the file was asked for: up to its end when the answer
      // names the file's length, else what the answer announces.
      expected_ = range->total ? *range->total - have_ : range->end - have_ + 1;
      auto fd = detail::open_download_file(part_, detail::OpenFor::append);
      if (!fd) return fail(msg::open_failed(part_, fd.error()));
      fd_ = std::move(*fd);
      offset = have_;
    } else if (head.status == 416 && have_ != 0) {
      complete_ = true;  // the part file holds all the server has
      return Next::Stop;
    } else {
      return fail(msg::get_status(url_, head.status));
    }
    if (progress_.total.load() == 0) {
      if (const auto length = head.body_length()) progress_.total.store(*length + offset);
    }
    progress_.done.store(offset);
    return Next::Continue;
  }

  Next on_data(const char* data, std::size_t size) override {
    if (progress_.cancelled()) return fail(msg::cancelled());
    if (expected_ && received_ + size > *expected_) {
      return fail(msg::wrong_range_length(url_, received_ + size, *expected_));
    }
    received_ += size;
    progress_.done.fetch_add(size);
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() >= kWriteBuffer) {
      if (auto w = detail::write_all(fd_.get(), buffer_.data(), buffer_.size()); !w) {
        return fail(msg::write_failed(w.error()));
      }
      buffer_.clear();
    }
    return Next::Continue;
  }

  // The body ended: the rest of the buffer goes out.
  Result<void> finish() {
    if (auto w = detail::write_all(fd_.get(), buffer_.data(), buffer_.size()); !w) {
      return Err{msg::write_failed(w.error())};
    }
    buffer_.clear();
    if (::close(fd_.release()) != 0 && errno != EINTR) {
      return Err{msg::flush_failed(last_sys_error())};
    }
    // A 206 that stops short of the file's end is not the whole file.
    if (expected_ && received_ != *expected_) {
      return Err{msg::wrong_range_length(url_, received_, *expected_)};
    }
    return ok();
  }

  bool complete() const { return complete_; }
  const std::string& error() const { return error_; }

 private:
  Next fail(std::string error) {
    error_ = std::move(error);
    return Next::Stop;
  }

  const std::string& url_;
  fs::path part_;
  std::uint64_t have_;
  JobProgress& progress_;
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::optional<std::uint64_t> expected_;  // bytes a 206 announced
  std::uint64_t received_ = 0;
  bool complete_ = false;
  std::string error_;
};

// ---- one segment -------------------------------------------------------------

class SegmentSink final : public http::BodySink {
 public:
  SegmentSink(const std::string& url, const fs::path& part, std::atomic<std::uint64_t>& counter,
              JobProgress& progress, std::atomic<bool>& no_range, std::uint64_t from,
              std::uint64_t wanted)
      : url_(url),
        part_(part),
        counter_(counter),
        progress_(progress),
        no_range_(no_range),
        from_(from),
        wanted_(wanted) {
    buffer_.reserve(kWriteBuffer + (512u << 10));
  }

  Next on_head(const http::ResponseHead& head) override {
    if (progress_.cancelled() || no_range_.load()) return fail(msg::cancelled());
    if (head.status == 200) return fail(msg::no_range());
    if (head.status != 206) return fail(msg::get_status(url_, head.status));
    if (auto range = check_partial(head, url_, from_); !range) return fail(range.error());
    auto fd = detail::open_download_file(part_, detail::OpenFor::write);
    if (!fd) return fail(msg::open_failed(part_, fd.error()));
    fd_ = std::move(*fd);
    if (::lseek(fd_.get(), static_cast<off_t>(from_), SEEK_SET) < 0) {
      return fail(msg::seek_failed(last_sys_error()));
    }
    return Next::Continue;
  }

  Next on_data(const char* data, std::size_t size) override {
    if (progress_.cancelled() || no_range_.load()) return fail(msg::cancelled());
    // Bytes past the range would land in the next segment's share.
    if (received_ + size > wanted_) {
      return fail(msg::wrong_range_length(url_, received_ + size, wanted_));
    }
    received_ += size;
    progress_.done.fetch_add(size);
    buffer_.insert(buffer_.end(), data, data + size);
    pending_ += size;
    if (buffer_.size() >= kWriteBuffer) {
      if (auto w = flush_buffer(); !w) return fail(w.error());
    }
    return Next::Continue;
  }

  Result<void> finish() {
    if (auto w = flush_buffer(); !w) return w;
    if (::close(fd_.release()) != 0 && errno != EINTR) {
      return Err{msg::flush_failed(last_sys_error())};
    }
    // A body that ended short leaves a hole: the bytes written are counted,
    // the rest is asked for again.
    if (received_ != wanted_) return Err{msg::wrong_range_length(url_, received_, wanted_)};
    return ok();
  }

  // Bytes counted in the job's `done` but never written.
  std::uint64_t pending() const { return pending_; }
  const std::string& error() const { return error_; }

 private:
  // Writes the buffer; only then do its bytes count as done in the segment.
  Result<void> flush_buffer() {
    if (auto w = detail::write_all(fd_.get(), buffer_.data(), buffer_.size()); !w) {
      return Err{msg::write_failed(w.error())};
    }
    buffer_.clear();
    counter_.fetch_add(pending_);
    pending_ = 0;
    return ok();
  }

  Next fail(std::string error) {
    error_ = std::move(error);
    return Next::Stop;
  }

  const std::string& url_;
  const fs::path& part_;
  std::atomic<std::uint64_t>& counter_;
  JobProgress& progress_;
  std::atomic<bool>& no_range_;
  std::uint64_t from_;
  std::uint64_t wanted_;
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::uint64_t pending_ = 0;
  std::uint64_t received_ = 0;
  std::string error_;
};

std::string transport_error(const std::string& url, const http::StreamError& e) {
  return e.after_head ? msg::read_failed(url, e.message) : msg::get_failed(url, e.message);
}

Result<void> segment_attempt(const http::Client& client, const std::string& url,
                             const fs::path& part, std::atomic<std::uint64_t>& counter,
                             JobProgress& progress, std::atomic<bool>& no_range,
                             std::uint64_t from, std::uint64_t end) {
  SegmentSink sink(url, part, counter, progress, no_range, from, end - from + 1);
  http::StreamRequest request;
  request.url = url;
  request.range = "bytes=" + std::to_string(from) + "-" + std::to_string(end);
  request.http1_only = true;
  request.abort_when = [&] { return progress.cancelled() || no_range.load(); };
  auto streamed = client.stream(request, sink);
  Result<void> result = ok();
  if (!streamed) {
    result = Err{transport_error(url, streamed.error())};
  } else if (*streamed == http::StreamEnd::Stopped) {
    result = Err{sink.error()};
  } else if (*streamed == http::StreamEnd::Aborted) {
    result = Err{msg::cancelled()};
  } else {
    result = sink.finish();
  }
  if (!result) detail::subtract_saturating(progress.done, sink.pending());
  return result;
}

}  // namespace

Result<void> fetch_single(const http::Client& client, const std::string& url, const fs::path& dest,
                          JobProgress& progress) {
  // A resume record belongs to a segmented transfer, whose part file was
  // preallocated to the full length with holes where segments had not
  // written yet: resuming it by its length would take the holes for data.
  // A cancelled job removes nothing: its files stay for a later resume.
  if (progress.cancelled()) return Err{msg::cancelled()};
  // Anything at the record's name counts, a link too (a dangling one would
  // not pass for a record otherwise, and the holes for data).
  if (detail::name_taken(state_path(dest))) remove_download(dest);

  // Resumed from a regular part file only: the length of what a link there
  // leads to is no count of bytes fetched.
  const fs::path part = part_path(dest);
  const auto part_length = detail::own_file_length(part);
  if (!part_length) return Err{msg::open_failed(part, part_length.error())};
  const std::uint64_t have = part_length->value_or(0);
  SingleSink sink(url, part, have, progress);
  http::StreamRequest request;
  request.url = url;
  if (have != 0) request.range = "bytes=" + std::to_string(have) + "-";
  request.abort_when = [&] { return progress.cancelled(); };
  auto streamed = client.stream(request, sink);
  if (!streamed) return Err{transport_error(url, streamed.error())};
  switch (*streamed) {
    case http::StreamEnd::Stopped:
      if (sink.complete()) return ok();
      return Err{sink.error()};
    case http::StreamEnd::Aborted:
      return Err{msg::cancelled()};
    case http::StreamEnd::Complete:
      break;
  }
  return sink.finish();
}

Result<void> fetch_segment(const http::Client& client, const std::string& url, const fs::path& part,
                           SegmentCounters& counters, JobProgress& progress,
                           std::atomic<bool>& no_range, std::size_t index, std::uint64_t length,
                           std::uint64_t start, std::uint64_t end) {
  constexpr int kMaxRetries = 5;
  int retries = 0;
  for (;;) {
    const std::uint64_t done = counters[index].load();
    if (done >= length) return ok();
    auto attempt =
        segment_attempt(client, url, part, counters[index], progress, no_range, start + done, end);
    if (attempt) continue;  // the counter now covers the range
    const std::string& error = attempt.error();
    if (progress.cancelled() || no_range.load()) return attempt;
    if (error.size() >= 8 && text::starts_with(error, "no-range")) {
      no_range.store(true);
      return attempt;
    }
    if (++retries > kMaxRetries) return attempt;
    const auto wait = timing().segment_backoff * (1 << retries);
    if (!detail::sleep_unless(wait, [&] { return progress.cancelled() || no_range.load(); })) {
      return Err{msg::cancelled()};
    }
  }
}

}  // namespace veltrane::installer::fetch
