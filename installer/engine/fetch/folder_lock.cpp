#include "veltrane/installer/fetch/folder_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

using Kind = FailureCause::Kind;

// /proc/locks is read in pieces of this size, and no further than this: a
// machine with so many locks that the list runs longer leaves the holder
// unnamed rather than the refusal slow.
constexpr std::size_t kLocksChunk = 64 * 1024;
constexpr std::size_t kLocksMax = 16 * 1024 * 1024;
// A line longer than this is no lock line.
constexpr std::size_t kLockLineMax = 512;

// The user `uid` names, else "uid {n}".
std::string user_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0 || size > 1 << 20) size = 16 * 1024;
  std::vector<char> buf(static_cast<std::size_t>(size));
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

Unexpected<Failure> refused(const fs::path& path, std::string error, FailureCause cause) {
  return Unexpected<Failure>(Failure(msg::open_failed(path, error), std::move(cause)));
}

// Why opening the lock file failed with `error`, with its cause: a link, a
// FIFO or a folder at its name is in the way; a file this user may not open
// belongs to someone else; anything else is the system's.
Unexpected<Failure> open_refused(const fs::path& path, int error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refused(path, msg::link_at_name(), cause_at(Kind::in_the_way, path));
    if (!S_ISREG(st.st_mode)) return refused(path, msg::not_regular_file(), cause_at(Kind::in_the_way, path));
    if (error == EACCES || error == EPERM) {
      FailureCause cause = cause_at(Kind::lock_unreadable, path);
      cause.owner = user_name(st.st_uid);
      return refused(path, sys_error_text(error), std::move(cause));
    }
  }
  return refused(path, sys_error_text(error), system_cause(error, path));
}

// The lock file, opened to write when this user may (so the pid can be
// written), else to read (a lock needs no more). Nothing when the folder
// cannot take one (see FolderLocks::hold).
Result<std::optional<UniqueFd>, Failure> open_lock_file(const fs::path& path) {
  const int common = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), common | O_RDWR | O_CREAT, 0644));
  if (!fd) {
    const int error = errno;
    if (error == EROFS) return std::optional<UniqueFd>{};
    if (error != EACCES && error != EPERM) return open_refused(path, error);
    fd.reset(::open(path.c_str(), common | O_RDONLY));
    if (!fd) {
      const int again = errno;
      // No lock file, and none can be made: the folder is not this user's
      // to write.
      if (again == ENOENT) return std::optional<UniqueFd>{};
      return open_refused(path, again);
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(path, last_sys_error(), {});
  if (!S_ISREG(st.st_mode)) return refused(path, msg::not_regular_file(), cause_at(Kind::in_the_way, path));
  return std::optional<UniqueFd>(std::move(fd));
}

std::optional<std::uint64_t> whole(std::string_view text, int base) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LockLine> parse_lock_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t pos = 0; pos < line.size() && fields.size() < 10;) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  if (fields.empty() || fields[0].size() < 2 || fields[0].back() != ':') return std::nullopt;
  LockLine out;
  std::size_t i = 1;
  if (i < fields.size() && fields[i] == "->") {
    out.waiting = true;
    ++i;
  }
  // type, kind, access, pid, device and inode
  if (fields.size() < i + 5) return std::nullopt;
  out.type = std::string(fields[i]);
  const std::string_view pid = fields[i + 3];
  long value = 0;
  const auto [pid_end, pid_ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (pid_ec != std::errc() || pid_end != pid.data() + pid.size()) return std::nullopt;
  out.pid = value;
  const std::string_view where = fields[i + 4];
  const auto first = where.find(':');
  const auto second = first == std::string_view::npos ? first : where.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = whole(where.substr(0, first), 16);
  const auto minor = whole(where.substr(first + 1, second - first - 1), 16);
  const auto inode = whole(where.substr(second + 1), 10);
  if (!major || !minor || !inode || *major > UINT32_MAX || *minor > UINT32_MAX) return std::nullopt;
  out.major = static_cast<std::uint32_t>(*major);
  out.minor = static_cast<std::uint32_t>(*minor);
  out.inode = *inode;
  return out;
}

void FlockHolders::Tally::add(long pid) {
  if (!first) {
    first = pid;
  } else if (*first != pid) {
    several = true;
  }
}

std::optional<long> FlockHolders::Tally::one() const {
  if (!first || several || *first <= 0) return std::nullopt;
  return first;
}

void FlockHolders::add(const LockLine& lock) {
  if (lock.waiting || lock.type != "FLOCK" || lock.inode != inode_) return;
  const bool on_device = lock.major == major_ && lock.minor == minor_;
  (on_device ? on_device_ : by_inode_).add(lock.pid);
}

std::optional<long> FlockHolders::holder() const {
  if (on_device_.first) return on_device_.one();
  return by_inode_.one();
}

std::optional<long> flock_holder(int fd, const fs::path& locks_file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  UniqueFd locks(::open(locks_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!locks) return std::nullopt;
  FlockHolders holders(::major(st.st_dev), ::minor(st.st_dev), st.st_ino);
  const auto look = [&](std::string_view line) {
    if (line.size() > kLockLineMax) return;
    if (const auto lock = parse_lock_line(line)) holders.add(*lock);
  };
  std::string pending;
  std::vector<char> chunk(kLocksChunk);
  std::size_t read_in_all = 0;
  for (;;) {
    const ssize_t n = ::read(locks.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    read_in_all += static_cast<std::size_t>(n);
    if (read_in_all > kLocksMax) return std::nullopt;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
      look(std::string_view(pending).substr(start, feed - start));
    }
    pending.erase(0, start);
    // A line that never ends is no lock line: it is not kept growing.
    if (pending.size() > kLockLineMax) pending.clear();
  }
  look(pending);
  return holders.holder();
}

FolderLocks::Hold::~Hold() {
  if (locks_ != nullptr) locks_->release(key_);
}

void FolderLocks::set_lock_call(LockCall call) {
  std::lock_guard lock(mutex_);
  lock_call_ = std::move(call);
}

Result<FolderLocks::Hold, Failure> FolderLocks::hold(const fs::path& folder) {
  std::string key = folder.lexically_normal().string();
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(key); it != held_.end()) {
    ++it->second.count;
    return Hold(this, std::move(key));
  }
  const fs::path path = folder / kFolderLockName;
  auto opened = open_lock_file(path);
  if (!opened) return Unexpected<Failure>(std::move(opened.error()));
  Entry entry;
  entry.count = 1;
  std::optional<std::string> unlocked;
  if (*opened) {
    UniqueFd fd = std::move(**opened);
    int rc = 0;
    do {
      rc = lock_call_ ? lock_call_(fd.get(), LOCK_EX | LOCK_NB) : ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int error = rc != 0 ? errno : 0;
    if (error == ENOLCK) {
      // A file system that takes no locks (some network ones): the folder
      // is downloaded into without one, as before there was a lock, and the
      // hold says so.
      unlocked = sys_error_text(error);
    } else if (error == EWOULDBLOCK) {
      FailureCause cause = cause_at(Kind::folder_taken, folder);
      cause.pid = flock_holder(fd.get());
      return Unexpected<Failure>(Failure(msg::folder_taken(folder, cause.pid), std::move(cause)));
    } else if (error != 0) {
      return refused(path, sys_error_text(error), system_cause(error, path));
    } else {
      // The pid for whoever looks at the file; a lock file this user may
      // only read keeps the last holder's (errors ignored: the lock holds
      // without it, and the one that finds the folder taken asks the
      // kernel).
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd.get(), 0) == 0 && ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
        // the folder stays held
      }
      entry.fd = std::move(fd);
    }
  }
  held_.emplace(key, std::move(entry));
  return Hold(this, std::move(key), std::move(unlocked));
}

void FolderLocks::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  if (it == held_.end()) return;
  if (--it->second.count == 0) held_.erase(it);  // closing the file unlocks it
}

}  // namespace veltrane::installer::fetch
