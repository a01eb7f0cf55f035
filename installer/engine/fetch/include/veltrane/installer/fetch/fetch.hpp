#pragma once
// The downloader's transfer operations. They bring one file from a URL into
// "<dest>.part" beside its download path, which the artifact job then checks
// and renames:
//   fetch_single   one stream, resuming from the current length of the part
//                  file;
//   fetch_segment  one byte range of a preallocated part file (a segmented
//                  transfer runs up to 8 of them at once, one per thread);
//   save_part_state  the resume record writer that runs beside them;
//   hash_file      the file's SHA-256, on a worker thread (spawn_hash).
//
// Every operation blocks its thread and reports through the job's
// JobProgress (atomics only; no lock is taken here). Every loop that moves
// data checks `cancel` and ends with "cancelled". Errors are the texts listed
// with each operation.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"
#include "veltrane/installer/fetch/sources.hpp"

namespace veltrane::installer::fetch {

// Deletes "<dest>", "<dest>.part", "<dest>.part.json" and "<dest>.ok", in
// that order, ignoring every error. Blocking; safe from any thread.
void remove_download(const std::filesystem::path& dest);

// The path's final component as text (invalid UTF-8 replaced); empty when
// the path has none.
std::string file_label(const std::filesystem::path& path);

// Writes `text` as the whole file (created or truncated). The error is the
// system's error text.
Result<void> write_marker(const std::filesystem::path& path, std::string_view text);

// One stream of the whole file into "<dest>.part". Before anything, a resume
// record ("<dest>.part.json") left by a segmented transfer means the part
// file is preallocated with holes: the download files are removed and the
// stream starts from byte 0. Otherwise a part file of n > 0 bytes is resumed
// with "Range: bytes=n-": 206 appends (its Content-Range must start at n),
// 200 starts over from 0, 416 counts as complete. `total` is set from an
// exact body length when it is still 0.
// Errors: "GET {url}: {error}", "GET {url}: HTTP {status}", "read {url}:
// {error}", "create {path}: {error}", "open {path}: {error}", "write: {error}",
// "flush: {error}", "cancelled", and the misplaced or short 206 texts.
Result<void> fetch_single(const http::Client& client, const std::string& url,
                          const std::filesystem::path& dest, JobProgress& progress);

// The written-byte counters of a segmented transfer, one per segment.
class SegmentCounters {
 public:
  explicit SegmentCounters(const std::vector<Segment>& segments);
  std::size_t size() const { return size_; }
  std::atomic<std::uint64_t>& operator[](std::size_t i) { return counters_[i]; }
  const std::atomic<std::uint64_t>& operator[](std::size_t i) const { return counters_[i]; }
  std::uint64_t sum() const;

 private:
  std::size_t size_ = 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counters_;
};

// A flag that a sleeper can wait on: set once, wakes every waiter.
class StopSignal {
 public:
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Sleeps for `period` or until set; true when set.
  bool wait_for(std::chrono::milliseconds period) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

// One segment, bytes start..end (length end - start + 1), into the part
// file at its own offsets. Asks only for the bytes its counter does not hold
// yet; adds to the counter only after the bytes are written. A 200 answer
// sets `no_range` and fails with "no-range: server ignored Range"; another
// segment's no-range, or the job's cancel, ends it with "cancelled". A 206
// whose Content-Range does not start at the requested byte, or a body that
// ends short of the range, is an error like a broken connection. Failed
// requests are repeated up to 5 times (waits of 0.6 s doubling), each asking
// only for the missing bytes. Errors as fetch_single's, plus "seek: {error}".
Result<void> fetch_segment(const http::Client& client, const std::string& url,
                           const std::filesystem::path& part, SegmentCounters& counters,
                           JobProgress& progress, std::atomic<bool>& no_range, std::size_t index,
                           std::uint64_t length, std::uint64_t start, std::uint64_t end);

// The resume record writer: every saver period (1.5 s) copies the counters
// into `record` and rewrites `state_file` whole (errors ignored); ends after
// the first write that follows `stop` (a set stop also cuts the current
// wait short, so the final record is written at once).
void save_part_state(SegState record, const std::filesystem::path& state_file,
                     const SegmentCounters& counters, const StopSignal& stop);

// The SHA-256 of the file as 64 lower-case hexadecimal digits, read in 4 MiB
// blocks, each added to `verified`. Errors: "open {path}: {error}",
// "read: {error}", "cancelled" (tested after opening and after each block).
Result<std::string> hash_file(const std::filesystem::path& path, JobProgress& progress);

// hash_file on a thread of its own. The future's get() throws when the
// thread died; the caller reports "hash task: {}".
std::future<Result<std::string>> spawn_hash(std::filesystem::path path,
                                            std::shared_ptr<JobProgress> progress);

}  // namespace veltrane::installer::fetch
