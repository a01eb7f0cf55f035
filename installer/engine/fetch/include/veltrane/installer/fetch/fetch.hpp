#pragma once
// The downloader's operations. They bring one file from a URL into
// "<dest>.part" beside its download path, check it and give it its name; the
// artifact job (jobs/) calls them in that order:
//   fetch_file     the HEAD, the choice of mode and the attempts of
//                  fetch_segmented (2 to 8 ranges with a resume record) or
//                  fetch_single (one stream, resuming from the part file),
//                  all under one TransferWatch (transfer_watch.hpp): one
//                  budget of retries, a rate floor, If-Range;
//   fetch_segment  one byte range of a preallocated part file (a segmented
//                  transfer runs up to 8 of them at once, one per thread);
//   save_part_state  the resume record writer that runs beside them;
//   check_length, verify_digest, finalize  the checks and the rename;
//   hash_file      the file's SHA-256, on a worker thread (spawn_hash).
//
// The download's own files ("<dest>.part", "<dest>.part.json", "<dest>.ok")
// are opened without following a link at their names and only as regular
// files (a FIFO there never blocks); refused, the path's error reads
// "a link is at that name, and links are not followed" or "not a regular
// file" (say "create {path}: not a regular file").
//
// Every operation blocks its thread and reports through the job's
// JobProgress (atomics only; no lock is taken here). Every loop that moves
// data checks `cancel` and ends with "cancelled". Errors are the texts listed
// with each operation; the transfers' errors also say what kind of fault
// they are (fetch_error.hpp), which decides whether they are tried again.
//
// A transfer that ends early, however it ends (a broken connection, a
// wrong answer, a cancel), first writes every byte it received and checked
// against the range it asked for: the next attempt, or a later run, asks
// from the first byte not yet held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/fetch/fetch_error.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"
#include "veltrane/installer/fetch/file_sizes.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"
#include "veltrane/installer/fetch/sources.hpp"
#include "veltrane/installer/fetch/transfer_watch.hpp"

namespace veltrane::installer::fetch {

// Deletes "<dest>", "<dest>.part", "<dest>.part.json" and "<dest>.ok", in
// that order, ignoring every error. Blocking; safe from any thread.
void remove_download(const std::filesystem::path& dest);

// The path's final component as text (invalid UTF-8 replaced); empty when
// the path has none.
std::string file_label(const std::filesystem::path& path);

// Writes `text` as the whole file (created or truncated; never through a
// link at the name, and only into a regular file). The error is the system's
// error text, or "a link is at that name, and links are not followed", or
// "not a regular file".
Result<void> write_marker(const std::filesystem::path& path, std::string_view text);

// One stream of the whole file into "<dest>.part". Anything but a regular
// file at the part file's name (a link, a FIFO) fails it before any request
// with "open {path}: {error}". Then a resume
// record ("<dest>.part.json") left by a segmented transfer means the part
// file is preallocated with holes: the download files are removed and the
// stream starts from byte 0. Otherwise a part file of n > 0 bytes is resumed
// with "Range: bytes=n-" (and If-Range with the download's validator, when
// `watch` knows one): 206 appends (its Content-Range must start at n), 200
// starts over from 0 (a changed file comes whole); what either may add is
// answer_intake.hpp's to decide. A 416 counts as complete when n is the
// file's length as the answer names it ("bytes */LENGTH", taken on trust
// when absent) and one the file may have (FileSizes::may_be); otherwise the
// part file cannot be the file's start: it is removed and the file asked
// for again from byte 0. `total` follows the sizes named (the most the part
// file may hold, once known); `done` is the bytes held. `watch` is the
// download's (a fresh one without it, which knows only the sizes the
// answers name); a download under its rate floor is cut off. Errors: "GET
// {url}: {error}", "GET {url}: HTTP {status}", "read {url}: {error}",
// "create {path}: {error}", "open {path}: {error}", "remove {path}:
// {error}", "write: {error}", "flush: {error}", "cancelled", the floor's
// "too slow: …", the misplaced or short answer's texts, "the server sent
// more than the file's {n} bytes" (with the sizes that disagree, where the
// server named another), and the room's texts (TransferWatch::no_room).
FetchResult<> fetch_single(const http::Client& client, const std::string& url,
                           const std::filesystem::path& dest, JobProgress& progress,
                           TransferWatch* watch = nullptr);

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
// ends short of the range, is an error like a broken connection. A request
// that fails with a network or server fault is repeated, asking only for
// the missing bytes (with If-Range when the download knows a validator), as
// the download's budget in `watch` allows (a fresh one without it): at once
// after a request that brought bytes, else after segment_backoff x 2^n;
// any other fault ends it at once. Errors as fetch_single's, plus "seek:
// {error}".
FetchResult<> fetch_segment(const http::Client& client, const std::string& url,
                           const std::filesystem::path& part, SegmentCounters& counters,
                           JobProgress& progress, std::atomic<bool>& no_range, std::size_t index,
                           std::uint64_t length, std::uint64_t start, std::uint64_t end,
                           TransferWatch* watch = nullptr);

// The resume record writer: every saver period (1.5 s) copies the counters
// into `record` and rewrites `state_file` whole (errors ignored); ends after
// the first write that follows `stop` (a set stop also cuts the current
// wait short, so the final record is written at once).
void save_part_state(SegState record, const std::filesystem::path& state_file,
                     const SegmentCounters& counters, const StopSignal& stop);

// One attempt of a segmented transfer of `size` bytes. Anything but a
// regular file at the part file's name fails it at once with "open {path}:
// {error}". A resume record that keep_record accepts is resumed; otherwise (never for a cancelled job) a
// fresh plan is written to "<dest>.part.json" first and the part file is
// preallocated. Then one thread per unfinished segment (fetch_segment) with
// the record writer beside them. A server that turns out to ignore ranges
// gets one whole stream instead, in the same attempt, after the download
// files are removed (so does a file changed on the server, whose ranges an
// If-Range turns into 200 answers). The segments share `watch` (a fresh one
// without it). Errors: the first failed segment's, "create {path}:
// {error}", "preallocate {path}: {error}", "segment task: {error}",
// "cancelled".
FetchResult<> fetch_segmented(const http::Client& client, const std::string& url,
                             const std::filesystem::path& dest, std::uint64_t size,
                             const std::shared_ptr<JobProgress>& progress,
                             TransferWatch* watch = nullptr);

// What a whole transfer brought.
struct Fetched {
  // The sizes the file was named with (the manifest's, the HEAD's, the
  // answers'): which lengths the part file may have.
  FileSizes sizes;
  // The part file still holds bytes that were in it before the transfer
  // began (an earlier run's), which no check of this transfer vouches for.
  bool resumed = false;
  // The answers the part file is made of since it last started from byte 0.
  std::uint32_t answers = 0;
  // How often the server's copy changed during the transfer (answers whose
  // validator differed from the answer's before).
  std::uint32_t changes = 0;
  // Made of pieces that may not belong together: an earlier run's bytes, or
  // several answers (the file may have changed between them).
  bool pieced() const { return resumed || answers > 1; }
};

// The transfer of the file at `url` into "<dest>.part". The sizes named
// (file_sizes.hpp: `expected`, the manifest's; a HEAD's, errors dropped; and
// those the answers name) and the room of the download's folder (its free
// space, download_room.hpp, with what the part file holds) bound what the
// part file may hold: the manifest's size whenever it gives one; else the
// server's, and a size the server names past the room fails the transfer
// before anything is asked or written ("the server's file is {n} bytes, more
// than {folder} has room for ({room} bytes)", its cause the folder's free
// space). Without a SHA-256, a HEAD length that differs from `expected`
// removes the download files first; a part file longer than the bound
// (which can never become the file) is removed too. `total` is set to the
// bound, whenever it is known. What each
// answer may add is decided by answer_intake.hpp. Files of at least 48 MiB
// on a server that takes ranges come segmented, others in one stream; a
// segmented transfer that meets an answer from byte 0 goes on as one stream
// to its end. Every request of the transfer, in every attempt and segment,
// shares one TransferWatch: a request that fails with a network or server
// fault is repeated as its budget allows (counting progress, what the part
// file holds beyond the most it held; at once after bytes came; after a
// request that received nothing, attempt n waits attempt_backoff x 2^n, a
// segment's request segment_backoff x 2^n, which a cancel cuts short), and
// a transfer under the rate floor ends. `checked`: a SHA-256 will check the
// file, so a copy that keeps changing on the server is resumed without
// If-Range from its second change on; without one such a transfer fails
// with "the server's copy changed {n} times during the download".
// `listener` hears of the retries. Any other fault ends the transfer at
// once. Errors: the last request's (or what the budget made of it: "{n}
// attempts in a row brought only …", "the server does not resume and the
// link drops: …"), the copy's changes (these two with the cause of a
// server that cannot resume), the room's, the floor's "too slow: …", or
// "cancelled".
FetchResult<Fetched> fetch_file(const http::Client& client, const std::string& url,
                                const std::filesystem::path& dest,
                                std::optional<std::uint64_t> expected,
                                const std::shared_ptr<JobProgress>& progress,
                                const RetryListener& listener = {}, bool checked = false);

// The part file's length (0 when missing), when the file may have it
// (FileSizes::may_be), or when no size is known; a link or anything else
// than a regular file at its name is "open {path}: {error}" (not measured
// through); otherwise "size mismatch: got {n} bytes, expected {size}" (the
// bound), followed by "; the server's file is {n} bytes, the manifest says
// {m}" when the server names that length and the manifest another, and a
// part file longer than
// the file (which can never become it) is removed with its resume record,
// unless the job is cancelled. A shorter one stays for resuming.
FetchResult<std::uint64_t> check_length(const std::filesystem::path& dest, const FileSizes& sizes,
                                        const JobProgress& progress);

// Without an expected SHA-256 the part file's `length` bytes all count as
// verified. With one, the part file is hashed (on a thread of its own) and
// compared (blanks trimmed, case ignored), at its length and at every size
// named below it (`sizes`) in the same read: where the first bytes match,
// the part file is cut to them and they are the file; a match is written to
// "<dest>.ok". Gives the file's length. No match removes the download files
// and fails with "checksum mismatch for {file} (expected {sha256}, got
// {digest})" (a checksum fault; the digest of the whole part file), followed
// by "; the server's file is {n} bytes, the manifest says {m}" when the
// server named another size than the manifest's (the part file's length,
// else the last other size it named), with the sizes' cause, since no
// rerun mends it. Errors also "hash task: {error}", the
// hash's own, "truncate {path}: {error}", "cancelled".
FetchResult<std::uint64_t> verify_digest(const std::filesystem::path& dest, std::uint64_t length,
                                         const std::optional<std::string>& sha256, const FileSizes& sizes,
                                         const std::shared_ptr<JobProgress>& progress);

// The part file takes the download's name (the resume record and an old
// file removed first); a link or anything else than a regular file at the
// part file's name never does, and leaves both in place. Error: "finalize
// {dest}: {error}", with its cause (a link at the part file's name is in
// the way; a folder that cannot be written is named).
Result<void, Failure> finalize(const std::filesystem::path& dest);

// The SHA-256 of the file as 64 lower-case hexadecimal digits, read in 4 MiB
// blocks, each added to `verified`. Errors: "open {path}: {error}",
// "read: {error}", "cancelled" (tested after opening and after each block).
Result<std::string> hash_file(const std::filesystem::path& path, JobProgress& progress);

// hash_file that also takes the SHA-256 of the file's first `marks[i]`
// bytes for each of `marks` (ascending, each at most the file's length), in
// the same read: the digests in the order of `marks`, then the whole file's.
Result<std::vector<std::string>> hash_file(const std::filesystem::path& path, JobProgress& progress,
                                           const std::vector<std::uint64_t>& marks);

// hash_file with `marks` on a thread of its own. The future's get() throws
// when the thread died; the caller reports "hash task: {}".
std::future<Result<std::vector<std::string>>> spawn_hash(std::filesystem::path path,
                                                         std::shared_ptr<JobProgress> progress,
                                                         std::vector<std::uint64_t> marks = {});

}  // namespace veltrane::installer::fetch
