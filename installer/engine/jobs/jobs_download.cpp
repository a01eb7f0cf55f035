#include "jobs_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <thread>

#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::engine {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

constexpr int kMaxAttempts = 6;

// Holds one of the engine's two download slots until it goes away.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<2>& slots) : slots_(&slots) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { slots_->release(); }

 private:
  std::counting_semaphore<2>* slots_;
};

// Background jobs go after the foreground ones: while foreground downloads
// are counted and have never all ended, wait (re-testing at least every
// poll period). Once they have all ended, the signal stays set for good.
Result<void> background_wait(Engine& engine, const JobProgress& progress) {
  const auto poll = fetch::timing().background_poll;
  for (;;) {
    const std::uint64_t seen = engine.foreground_done.version();
    if (engine.foreground_pending.load() == 0 || engine.foreground_done.get()) return ok();
    if (progress.cancelled()) return Err{msg::cancelled()};
    engine.foreground_done.wait_changed(seen, poll);
  }
}

// Acquires a slot, waited for in turn; a cancel while waiting ends the wait.
Result<void> take_slot(Engine& engine, const JobProgress& progress) {
  while (!engine.download_slots.try_acquire_for(std::chrono::milliseconds(50))) {
    if (progress.cancelled()) return Err{msg::cancelled()};
  }
  return ok();
}

bool same_digest(std::string_view expected, std::string_view got) {
  expected = text::trim(expected);
  got = text::trim(got);
  return expected.size() == got.size() && text::ascii_lower(expected) == text::ascii_lower(got);
}

// One attempt of a segmented transfer (resume record, segments, saver).
Result<void> segmented_attempt(const http::Client& client, const std::string& url,
                               const fs::path& dest, std::uint64_t size,
                               const std::shared_ptr<JobProgress>& progress_ptr) {
  JobProgress& progress = *progress_ptr;
  const fs::path part = fetch::part_path(dest);
  const fs::path state_file = fetch::state_path(dest);

  std::vector<fetch::Segment> segs;
  Result<fetch::SegState> record = Err{std::string("no record")};
  if (auto text = read_file(state_file)) record = fetch::read_seg_state(*text);
  if (fetch::keep_record(record, url, size, fetch::detail::file_length(part))) {
    segs = record->segs;
  } else {
    // A fresh plan empties the part file: never for a cancelled job.
    if (progress.cancelled()) return Err{msg::cancelled()};
    segs = fetch::plan_segments(size);
    // The fresh record goes down before the part file is preallocated: a
    // preallocated part file is mostly holes, and one left without its
    // record (the program ended before the saver's first write) would pass
    // for a whole file when a later single stream resumes it by its length.
    // With the record there, a single stream starts afresh, and a segmented
    // attempt resumes from it. Errors are ignored, as the saver's are.
    (void)fetch::detail::write_whole_file(state_file,
                                          fetch::write_seg_state(fetch::SegState{url, size, segs}));
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return Err{msg::create_failed(part, last_sys_error())};
    int rc = 0;
    do {
      rc = ::ftruncate(fd.get(), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Err{msg::preallocate_failed(part, last_sys_error())};
  }

  fetch::SegmentCounters counters(segs);
  progress.done.store(counters.sum());
  std::atomic<bool> no_range{false};
  fetch::StopSignal stop;

  std::vector<std::optional<Result<void>>> results(segs.size());
  std::vector<std::thread> tasks;
  std::optional<std::string> start_error;
  std::thread saver;
  try {
    saver = std::thread([&, record_copy = fetch::SegState{url, size, segs}]() mutable {
      fetch::save_part_state(std::move(record_copy), state_file, counters, stop);
    });
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (counters[i].load() >= segs[i].length()) continue;
      tasks.emplace_back([&, i] {
        try {
          results[i] = fetch::fetch_segment(client, url, part, counters, progress, no_range, i,
                                            segs[i].length(), segs[i].start, segs[i].end);
        } catch (const std::exception& e) {
          results[i] = Err{msg::segment_task(e.what())};
        }
      });
    }
  } catch (const std::exception& e) {
    // No thread for a segment: the started ones end on their own; report.
    start_error = msg::segment_task(e.what());
  }

  std::optional<std::string> first_error = start_error;
  for (auto& task : tasks) task.join();
  for (auto& r : results) {
    if (!first_error && r && !*r) first_error = r->error();
  }
  stop.set();
  if (saver.joinable()) saver.join();

  if (!first_error) return ok();
  if (no_range.load() && !progress.cancelled()) {
    // The server ignores ranges: one stream of the whole file instead.
    fetch::remove_download(dest);
    progress.done.store(0);
    return fetch::fetch_single(client, url, dest, progress);
  }
  return Err{*first_error};
}

}  // namespace

Result<JobOutcome::Ready> download(const std::shared_ptr<Engine>& engine, Job& job,
                                   const std::vector<std::string>& urls) {
  const Artifact& artifact = job.artifact;
  const std::shared_ptr<JobProgress> progress = job.progress;
  const http::Client& client = *engine->client;
  const fetch::Timing timing = fetch::timing();

  // A program package from the network with nothing to check it against is
  // never fetched: it would run with the rights of the installer.
  if (is_unchecked_program(artifact)) {
    return Err{msg::unchecked_package(artifact.file, artifact.method)};
  }

  if (job.background) {
    if (auto waited = background_wait(*engine, *progress); !waited) return Err{waited.error()};
  }
  if (auto taken = take_slot(*engine, *progress); !taken) return Err{taken.error()};
  const Slot slot(engine->download_slots);
  if (progress->cancelled()) return Err{msg::cancelled()};
  job.set_phase(Phase::fetching);

  if (urls.empty()) return Err{msg::no_download_url()};
  const auto reachable = fetch::first_reachable(client, urls, timing.mirror_probe_limit);
  const std::string url = reachable ? reachable->url : urls.front();
  // From here on every step that writes or removes a file is preceded by a
  // cancel test: a cancelled job leaves the files as they are, for a later
  // run to resume.
  if (progress->cancelled()) return Err{msg::cancelled()};
  if (url != urls.front()) log(*engine, "info", job.component, msg::mirror_in_use(artifact.file));

  const Manifest m = manifest(*engine);
  auto dest_or = paths::download_path(m.platform.channel, artifact, dirs(*engine));
  if (!dest_or) return Err{dest_or.error()};
  const fs::path dest = *dest_or;
  // The files are this job's alone until it ends: a job for the same
  // destination that is still winding down (deselected, then ticked again),
  // or the deselect clean-up, finishes first.
  const auto hold = engine->downloads.acquire(dest, [&] { return progress->cancelled(); });
  if (!hold || progress->cancelled()) return Err{msg::cancelled()};
  {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err{msg::mkdir_failed(dest.parent_path(), sys_error_text(ec.value()))};
  }

  if (fetch::cache_valid(dest, artifact.size, artifact.sha256)) {
    const std::uint64_t length = fetch::detail::file_length(dest).value_or(0);
    progress->done.store(length);
    progress->total.store(length);
    progress->verified.store(length);
    return JobOutcome::Ready{dest, true};
  }

  const auto head = fetch::head_probe(client, url);
  if (progress->cancelled()) return Err{msg::cancelled()};
  std::optional<std::uint64_t> size;
  if (head && head->length) {
    size = head->length;
    if (artifact.size && *artifact.size != *head->length) fetch::remove_download(dest);
  } else {
    size = artifact.size;
  }
  if (size) progress->total.store(*size);
  const bool segmented = fetch::use_segments(head.has_value(), size, head && head->ranges);

  Result<void> attempt = ok();
  for (int n = 0; n < kMaxAttempts; ++n) {
    if (n > 0) {
      const auto wait = timing.attempt_backoff * (1 << n);
      if (!fetch::detail::sleep_unless(wait, [&] { return progress->cancelled(); })) {
        return Err{msg::cancelled()};
      }
    }
    attempt = segmented ? segmented_attempt(client, url, dest, *size, progress)
                        : fetch::fetch_single(client, url, dest, *progress);
    if (attempt || progress->cancelled()) break;
  }
  if (!attempt) return Err{attempt.error()};
  if (progress->cancelled()) return Err{msg::cancelled()};

  const fs::path part = fetch::part_path(dest);
  const std::uint64_t length = fetch::detail::file_length(part).value_or(0);
  if (size && length != *size) {
    // A part file longer than the file can never become it: drop it so the
    // next run starts clean. A shorter one is kept for resuming.
    if (length > *size && !progress->cancelled()) {
      ::unlink(part.c_str());
      ::unlink(fetch::state_path(dest).c_str());
    }
    return Err{msg::size_mismatch(length, *size)};
  }

  if (!artifact.sha256) {
    progress->verified.store(length);
  } else {
    progress->verified.store(0);
    Result<std::string> digest = Err{std::string()};
    try {
      digest = fetch::spawn_hash(part, progress).get();
    } catch (const std::exception& e) {
      return Err{msg::hash_task(e.what())};
    }
    if (!digest) return Err{digest.error()};
    if (progress->cancelled()) return Err{msg::cancelled()};
    if (!same_digest(*artifact.sha256, *digest)) {
      fetch::remove_download(dest);
      return Err{msg::checksum_mismatch(fetch::file_label(dest), *artifact.sha256, *digest)};
    }
    (void)fetch::write_marker(fetch::ok_path(dest), *digest);
  }

  if (progress->cancelled()) return Err{msg::cancelled()};
  ::unlink(fetch::state_path(dest).c_str());
  ::unlink(dest.c_str());
  if (::rename(part.c_str(), dest.c_str()) != 0) {
    return Err{msg::finalize_failed(dest, last_sys_error())};
  }
  return JobOutcome::Ready{dest, true};
}

}  // namespace veltrane::installer::engine
