// The download's companion files and the small shared helpers of a transfer:
// removal, the marker, the resume record writer, the counters and the stop
// signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "veltrane/common/files.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace fs = std::filesystem;

// Unlinks the file, part file, resume record and marker; a name that is absent or cannot be
// removed is passed over, and a link is removed itself, not what it leads to.
void remove_download(const fs::path& dest) {
  for (const fs::path& p : {dest, part_path(dest), state_path(dest), ok_path(dest)}) {
    ::unlink(p.c_str());
  }
}

// Empty for a path with no filename, such as one ending in a separator; otherwise the last
// component, converted by utf8::lossy.
std::string file_label(const fs::path& path) {
  if (!path.has_filename()) return {};
  return utf8::lossy(path.filename().native());
}

Result<void> write_marker(const fs::path& path, std::string_view text) {
  return detail::write_whole_file(path, text);
}

// One atomic per segment, seeded with each segment's done count, so a kept record's progress
// carries over.
SegmentCounters::SegmentCounters(const std::vector<Segment>& segments)
    : size_(segments.size()),
      counters_(std::make_unique<std::atomic<std::uint64_t>[]>(segments.size())) {
  for (std::size_t i = 0; i < size_; ++i) counters_[i].store(segments[i].done);
}

std::uint64_t SegmentCounters::sum() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < size_; ++i) total += counters_[i].load();
  return total;
}

// The flag is stored under the mutex, so a waiter between its predicate check and its sleep cannot
// miss the wakeup.
void StopSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

// True once set, false when the period passes first; the predicate also absorbs spurious wakeups.
bool StopSignal::wait_for(std::chrono::milliseconds period) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, period, [&] { return set_.load(std::memory_order_acquire); });
}

void save_part_state(SegState record, const fs::path& state_file, const SegmentCounters& counters,
                     const StopSignal& stop) {
  const auto period = timing().saver_period;
  for (;;) {
    stop.wait_for(period);
    // Read the flag before the counters: once it is seen, every segment has
    // ended, so this write holds the final counts.
    const bool last = stop.is_set();
    // Both bounds are checked, so a record and counters of different lengths update only the
    // segments they share.
    for (std::size_t i = 0; i < record.segs.size() && i < counters.size(); ++i) {
      record.segs[i].done = counters[i].load();
    }
    (void)detail::write_whole_file(state_file, write_seg_state(record));
    if (last) return;
  }
}

namespace detail {

// Loops until every byte is written, since write may take only part; an interrupted call is
// retried rather than reported.
Result<void, FileError> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return Unexpected<FileError>(FileError{error, sys_error_text(error)});
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// A system failure keeps its errno, while in_the_way uses code 0, which cause_of maps to the
// in_the_way cause instead of a system cause.
Unexpected<FileError> file_error(int error) { return Unexpected<FileError>(FileError{error, sys_error_text(error)}); }
Unexpected<FileError> in_the_way(std::string text) { return Unexpected<FileError>(FileError{0, std::move(text)}); }

}  // namespace

Result<UniqueFd, FileError> open_download_file(const fs::path& path, OpenFor how) {
  // Opened without blocking (a FIFO with no reader fails at once, one with a
  // reader opens and is refused below) and, for writing, without emptying:
  // only a regular file is emptied.
  int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  switch (how) {
    case OpenFor::create: flags |= O_WRONLY | O_CREAT; break;
    case OpenFor::append: flags |= O_WRONLY | O_APPEND; break;
    case OpenFor::write: flags |= O_WRONLY; break;
    case OpenFor::read: flags |= O_RDONLY; break;
  }
  UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    // After a failed open, lstat tells why: O_NOFOLLOW refuses a link, and a FIFO opened for
    // writing with no reader fails at once. Both are reported as what is in the way rather than by
    // errno.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return in_the_way(fetch_messages::link_at_name());
      if (!S_ISREG(st.st_mode)) return in_the_way(fetch_messages::not_regular_file());
    }
    return file_error(error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return file_error(errno);
  if (!S_ISREG(st.st_mode)) return in_the_way(fetch_messages::not_regular_file());
  // Emptying waits until the file is known to be regular, so a non-regular file is never
  // truncated.
  if (how == OpenFor::create) {
    int rc = 0;
    do {
      rc = ::ftruncate(fd.get(), 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return file_error(errno);
  }
  // Non-blocking mode served only the open; clearing it makes later reads and writes block as
  // usual.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return file_error(errno);
  return fd;
}

Result<void> write_whole_file(const fs::path& path, std::string_view text) {
  auto fd = open_download_file(path, OpenFor::create);
  if (!fd) return Err{fd.error().text};
  if (auto w = write_all(fd->get(), text.data(), text.size()); !w) return Err{w.error().text};
  // release hands the descriptor to close so its error can be seen; EINTR from close is not
  // reported as a failure.
  if (::close(fd->release()) != 0 && errno != EINTR) return Err{last_sys_error()};
  return ok();
}

std::optional<std::string> read_record_file(const fs::path& path) {
  // The bound caps what read_regular_file may read; any failure it reports becomes nullopt.
  constexpr std::size_t kMaxRecordBytes = 1u << 20;
  auto text = read_regular_file(path, kMaxRecordBytes, /*no_follow=*/true);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// lstat, so a dangling link or a FIFO at the name counts as taken.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

Result<std::optional<std::uint64_t>, FileError> own_file_length(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is success with no length, distinct from an error; a link or a non-regular
    // file is an error with code 0.
    if (errno == ENOENT) return std::optional<std::uint64_t>();
    return file_error(errno);
  }
  if (S_ISLNK(st.st_mode)) return in_the_way(fetch_messages::link_at_name());
  if (!S_ISREG(st.st_mode)) return in_the_way(fetch_messages::not_regular_file());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

FailureCause cause_of(const FileError& error, const fs::path& at) {
  if (error.code == 0) return cause_at(FailureCause::Kind::in_the_way, at);
  return system_cause(error.code, at);
}

void subtract_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t current = counter.load();
  // Compare-exchange retries with the freshly loaded value until no other thread changed it in
  // between; the result floors at zero, so 5 minus 8 leaves 0.
  while (!counter.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
  }
}

// Sleeps in steps of at most 25 ms and polls stop before each; gives false as soon as stop holds,
// and the final check means a stop seen at the deadline also gives false.
bool sleep_unless(std::chrono::milliseconds period, const std::function<bool()>& stop) {
  constexpr auto kStep = std::chrono::milliseconds(25);
  const auto until = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < until) {
    if (stop()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kStep, until - std::chrono::steady_clock::now()));
  }
  return !stop();
}

}  // namespace detail
}  // namespace veltrane::installer::fetch
