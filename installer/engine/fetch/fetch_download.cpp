// The whole-file steps of a download: the transfer with its attempts (one
// stream, or segments with a resume record), the length and digest checks,
// and the rename that gives the file its name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch/download_room.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"

namespace veltrane::installer::fetch {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

bool same_digest(std::string_view expected, std::string_view got) {
  expected = text::trim(expected);
  got = text::trim(got);
  return !got.empty() && expected.size() == got.size() && text::ascii_lower(expected) == text::ascii_lower(got);
}

}  // namespace

FetchResult<> fetch_segmented(const http::Client& client, const std::string& url,
                              const fs::path& dest, std::uint64_t size,
                              const std::shared_ptr<JobProgress>& progress_ptr,
                              TransferWatch* shared) {
  JobProgress& progress = *progress_ptr;
  // A watch of its own only when called alone: the download's is shared.
  std::optional<TransferWatch> own;
  if (shared == nullptr) own.emplace(progress);
  TransferWatch& watch = shared != nullptr ? *shared : *own;
  const fs::path part = part_path(dest);
  const fs::path state_file = state_path(dest);

  // Only a regular part file is resumed or replaced: a record whose
  // segments are all written would otherwise take what a link at the name
  // leads to for the finished file.
  const auto part_length = detail::own_file_length(part);
  if (!part_length) {
    return fetch_failure(Fault::local, msg::open_failed(part, part_length.error().text),
                         detail::cause_of(part_length.error(), part));
  }

  std::vector<Segment> segs;
  Result<SegState> record = Err{std::string("no record")};
  if (auto text = detail::read_record_file(state_file)) record = read_seg_state(*text);
  if (keep_record(record, url, size, *part_length)) {
    segs = record->segs;
  } else {
    // A fresh plan empties the part file: never for a cancelled job.
    if (progress.cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
    segs = plan_segments(size);
    // The fresh record goes down before the part file is preallocated: a
    // preallocated part file is mostly holes, and one left without its
    // record (the program ended before the saver's first write) would pass
    // for a whole file when a later single stream resumes it by its length.
    // With the record there, a single stream starts afresh, and a segmented
    // attempt resumes from it. Errors are ignored, as the saver's are.
    (void)detail::write_whole_file(state_file, write_seg_state(SegState{url, size, segs}));
    auto fd = detail::open_download_file(part, detail::OpenFor::create);
    if (!fd) {
      return fetch_failure(Fault::local, msg::create_failed(part, fd.error().text),
                           detail::cause_of(fd.error(), part));
    }
    int rc = 0;
    do {
      rc = ::ftruncate(fd->get(), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      return fetch_failure(Fault::local, msg::preallocate_failed(part, sys_error_text(error)),
                           system_cause(error, part));
    }
    watch.emptied();
  }

  SegmentCounters counters(segs);
  progress.done.store(counters.sum());
  std::atomic<bool> no_range{false};
  StopSignal stop;

  std::vector<std::optional<FetchResult<>>> results(segs.size());
  std::vector<std::thread> tasks;
  std::optional<FetchError> start_error;
  std::thread saver;
  try {
    saver = std::thread([&, record_copy = SegState{url, size, segs}]() mutable {
      save_part_state(std::move(record_copy), state_file, counters, stop);
    });
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (counters[i].load() >= segs[i].length()) continue;
      tasks.emplace_back([&, i] {
        try {
          results[i] = fetch_segment(client, url, part, counters, progress, no_range, i,
                                     segs[i].length(), segs[i].start, segs[i].end, &watch);
        } catch (const std::exception& e) {
          results[i] = fetch_failure(Fault::local, msg::segment_task(e.what()));
        }
      });
    }
  } catch (const std::exception& e) {
    // No thread for a segment: the started ones end on their own; report.
    start_error = FetchError{Fault::local, msg::segment_task(e.what())};
  }

  std::optional<FetchError> first_error = start_error;
  for (auto& task : tasks) task.join();
  for (auto& r : results) {
    if (!first_error && r && !*r) first_error = r->error();
  }
  stop.set();
  if (saver.joinable()) saver.join();

  if (!first_error) return {};
  if (no_range.load() && !progress.cancelled()) {
    // The server ignores ranges, or the file changed since the validator
    // the ranges were asked with: one stream of the whole file instead, for
    // the rest of the download (planning segments again would empty the
    // part file again, at every answer from byte 0).
    remove_download(dest);
    watch.emptied();
    watch.fell_back();
    progress.done.store(0);
    return fetch_single(client, url, dest, progress, &watch);
  }
  return Unexpected<FetchError>(std::move(*first_error));
}

FetchResult<Fetched> fetch_file(const http::Client& client, const std::string& url,
                                const fs::path& dest, std::optional<std::uint64_t> expected,
                                const std::shared_ptr<JobProgress>& progress,
                                const RetryListener& listener, bool checked) {
  const auto head = head_probe(client, url, std::nullopt, [&progress] { return progress->cancelled(); });
  if (progress->cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
  const std::optional<std::uint64_t> probed = head ? head->length : std::nullopt;
  // Where nothing but the size checks the file, a HEAD that names another
  // length than the manifest's may name another file than the one the part
  // file began: it goes. Where a SHA-256 does, the digest decides between
  // the sizes named, and what the part file holds stays: bytes that do not
  // belong fail the digest, and a file pieced from them is fetched once more
  // from byte 0.
  if (!checked && probed && expected && *expected != *probed) remove_download(dest);
  // Every request of this transfer, in every attempt and every segment,
  // shares one watch: one budget of retries, one rate floor, one validator,
  // one set of sizes. The room is what the folder has free and what the
  // part file holds (an answer from byte 0 replaces it).
  TransferWatch watch(*progress, listener, checked);
  const fs::path part = part_path(dest);
  const auto part_length = detail::own_file_length(part);
  std::optional<std::uint64_t> room = free_space(dest.parent_path());
  if (room && part_length && *part_length) {
    room = *room + std::min(**part_length, std::numeric_limits<std::uint64_t>::max() - *room);
  }
  watch.set_sizes(expected, probed, room, dest.parent_path());
  const std::optional<std::uint64_t> size = watch.sizes().bound();
  // Where nothing but the server names the size, one past the room is
  // never planned nor asked for.
  if (size && !watch.sizes().fits(*size)) return Unexpected<FetchError>(watch.no_room(size));
  const bool segmented = use_segments(head.has_value(), size, head && head->ranges);

  // A part file longer than the file can never become it (a release that
  // ships a shorter file, or a server whose answer ran past the manifest's
  // size in a run before this bound, leaves one): it goes, with its record,
  // and the file comes from byte 0. A link or a FIFO there is left to the
  // transfer, which refuses it.
  if (size && part_length && part_length->value_or(0) > *size && !progress->cancelled()) {
    ::unlink(part.c_str());
    ::unlink(state_path(dest).c_str());
  }
  // The bytes an earlier run left that this transfer goes on from: a part
  // file a single stream resumes, or the segments a kept record counts.
  // They are what the download holds when it begins: its mark, which
  // brings no progress.
  std::uint64_t held = 0;
  if (segmented) {
    Result<SegState> record = Err{std::string("no record")};
    if (auto text = detail::read_record_file(state_path(dest))) record = read_seg_state(*text);
    const auto length = detail::own_file_length(part);
    if (length && keep_record(record, url, *size, *length)) {
      for (const auto& s : record->segs) held += s.done;
    }
  } else if (!detail::name_taken(state_path(dest))) {
    if (const auto length = detail::own_file_length(part); length) held = length->value_or(0);
  }

  watch.set_earlier(held > 0);
  watch.set_held(held);
  const Timing waits = timing();
  for (;;) {
    if (progress->cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
    if (watch.too_slow()) return Unexpected<FetchError>(watch.slow_error());
    const std::uint64_t advanced = watch.advanced();
    const std::uint64_t received = watch.received();
    // Segments until an answer from byte 0 turned the download into one
    // stream.
    auto attempt = segmented && !watch.one_stream()
                       ? fetch_segmented(client, url, dest, *size, progress, &watch)
                       : fetch_single(client, url, dest, *progress, &watch);
    if (attempt) return Fetched{watch.sizes(), watch.earlier(), watch.pieces(), watch.changes()};
    if (progress->cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
    // A refused redirect, a link at a download's name, a full disk, a
    // download under the floor: trying again gets the same, so the reason
    // is given at once.
    if (!retryable(attempt.error().fault)) return Unexpected<FetchError>(attempt.error());
    const auto wait = watch.retry(attempt.error(), watch.advanced() - advanced, waits.attempt_backoff,
                                  watch.received() - received);
    if (!wait) return Unexpected<FetchError>(wait.error());
    if (!detail::sleep_unless(*wait, [&] { return progress->cancelled() || watch.too_slow(); })) {
      if (progress->cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
      return Unexpected<FetchError>(watch.slow_error());
    }
  }
}

FetchResult<std::uint64_t> check_length(const fs::path& dest, const FileSizes& sizes,
                                        const JobProgress& progress) {
  const fs::path part = part_path(dest);
  const auto part_length = detail::own_file_length(part);
  if (!part_length) {
    return fetch_failure(Fault::local, msg::open_failed(part, part_length.error().text),
                         detail::cause_of(part_length.error(), part));
  }
  const std::uint64_t length = part_length->value_or(0);
  if (!sizes.may_be(length)) {
    const std::uint64_t size = sizes.bound().value_or(0);
    std::string text = msg::size_mismatch(length, size);
    // The server named this length and the manifest another: no rerun
    // changes that, and the last line must not promise one.
    FailureCause cause;
    if (sizes.listed() && *sizes.listed() != length && sizes.server_named(length)) {
      text = msg::sizes_disagree(text, length, *sizes.listed());
      cause = FailureCause{FailureCause::Kind::sizes_disagree};
    }
    // A part file longer than the file can never become it: drop it so the
    // next run starts clean. A shorter one is kept for resuming.
    if (length > size && !progress.cancelled()) {
      ::unlink(part.c_str());
      ::unlink(state_path(dest).c_str());
      if (cause.kind == FailureCause::Kind::none) cause = FailureCause{FailureCause::Kind::too_long};
      return fetch_failure(Fault::size, std::move(text), std::move(cause));
    }
    return fetch_failure(Fault::size, std::move(text), std::move(cause));
  }
  return length;
}

FetchResult<std::uint64_t> verify_digest(const fs::path& dest, std::uint64_t length,
                                         const std::optional<std::string>& sha256, const FileSizes& sizes,
                                         const std::shared_ptr<JobProgress>& progress) {
  if (!sha256) {
    progress->verified.store(length);
    return length;
  }
  progress->verified.store(0);
  // The file may end at any size named below its length: the digest of
  // each of those first bytes is taken in the same read.
  const std::vector<std::uint64_t> marks = sizes.below(length);
  Result<std::vector<std::string>> digests = Err{std::string()};
  try {
    digests = spawn_hash(part_path(dest), progress, marks).get();
  } catch (const std::exception& e) {
    return fetch_failure(Fault::local, msg::hash_task(e.what()));
  }
  if (progress->cancelled()) return fetch_failure(Fault::cancelled, msg::cancelled());
  if (!digests) return fetch_failure(Fault::local, digests.error());
  const std::string& whole = digests->back();
  if (same_digest(*sha256, whole)) {
    (void)write_marker(ok_path(dest), whole);
    return length;
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (!same_digest(*sha256, (*digests)[i])) continue;
    // The file is the part file's first bytes: the rest goes.
    auto fd = detail::open_download_file(part_path(dest), detail::OpenFor::write);
    if (!fd) {
      return fetch_failure(Fault::local, msg::open_failed(part_path(dest), fd.error().text),
                           detail::cause_of(fd.error(), part_path(dest)));
    }
    if (::ftruncate(fd->get(), static_cast<off_t>(marks[i])) != 0) {
      const int error = errno;
      return fetch_failure(Fault::local, msg::truncate_failed(part_path(dest), sys_error_text(error)),
                           system_cause(error, part_path(dest)));
    }
    progress->done.store(marks[i]);
    progress->total.store(marks[i]);
    progress->verified.store(marks[i]);
    (void)write_marker(ok_path(dest), (*digests)[i]);
    return marks[i];
  }
  remove_download(dest);
  std::string text = msg::checksum_mismatch(file_label(dest), *sha256, whole);
  // The server named another size than the manifest (the part file's own
  // length, or one the transfer never wrote past the manifest's size): the
  // manifest's is not the file the server sends, and no rerun changes that.
  if (const auto listed = sizes.listed()) {
    const std::optional<std::uint64_t> server = length != *listed ? length : sizes.disagreeing();
    if (server) {
      text = msg::sizes_disagree(text, *server, *listed);
      return fetch_failure(Fault::checksum, std::move(text), FailureCause{FailureCause::Kind::sizes_disagree});
    }
  }
  return fetch_failure(Fault::checksum, std::move(text), FailureCause{FailureCause::Kind::checksum});
}

Result<void, Failure> finalize(const fs::path& dest) {
  const fs::path part = part_path(dest);
  // Only a regular file takes the download's name, never a link or a FIFO
  // left at the part file's; the old file and the record then stay.
  if (auto length = detail::own_file_length(part); !length) {
    return Unexpected<Failure>(Failure{msg::finalize_failed(dest, length.error().text),
                                       detail::cause_of(length.error(), part)});
  }
  ::unlink(state_path(dest).c_str());
  ::unlink(dest.c_str());
  if (::rename(part.c_str(), dest.c_str()) != 0) {
    const int error = errno;
    return Unexpected<Failure>(Failure{msg::finalize_failed(dest, sys_error_text(error)),
                                       system_cause(error, dest.parent_path())});
  }
  return {};
}

}  // namespace veltrane::installer::fetch
