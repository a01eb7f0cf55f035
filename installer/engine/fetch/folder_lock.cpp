#include "veltrane/installer/fetch/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "veltrane/common/sys_error.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace fs = std::filesystem;
namespace msg = fetch_messages;

namespace {

// How long the one that finds a folder taken waits for the holder's pid to
// appear (it is written just after the lock is taken), in steps.
constexpr int kPidReads = 10;
constexpr auto kPidReadStep = std::chrono::milliseconds(10);

// Why an open failed, as the download files say it.
std::string open_error(const fs::path& path, int error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return msg::link_at_name();
    if (!S_ISREG(st.st_mode)) return msg::not_regular_file();
  }
  return sys_error_text(error);
}

// The lock file, opened to write when this user may (so the pid can be
// written), else to read (a lock needs no more). Nothing when the folder
// cannot take one (see FolderLocks::hold).
Result<std::optional<UniqueFd>> open_lock_file(const fs::path& path) {
  const int common = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), common | O_RDWR | O_CREAT, 0644));
  if (!fd) {
    const int error = errno;
    if (error == EROFS) return std::optional<UniqueFd>{};
    if (error != EACCES && error != EPERM) return Err{msg::open_failed(path, open_error(path, error))};
    fd.reset(::open(path.c_str(), common | O_RDONLY));
    if (!fd) {
      const int again = errno;
      // No lock file, and none can be made: the folder is not this user's
      // to write.
      if (again == ENOENT) return std::optional<UniqueFd>{};
      return Err{msg::open_failed(path, open_error(path, again))};
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{msg::open_failed(path, last_sys_error())};
  if (!S_ISREG(st.st_mode)) return Err{msg::open_failed(path, msg::not_regular_file())};
  return std::optional<UniqueFd>(std::move(fd));
}

// The pid the holder wrote (its first 31 bytes, digits then a line end),
// when it wrote one.
std::optional<long> holder_pid(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || pid <= 0 || (end != buf + n && *end != '\n')) return std::nullopt;
  return pid;
}

}  // namespace

FolderLocks::Hold::~Hold() {
  if (locks_ != nullptr) locks_->release(key_);
}

Result<FolderLocks::Hold> FolderLocks::hold(const fs::path& folder) {
  std::string key = folder.lexically_normal().string();
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(key); it != held_.end()) {
    ++it->second.count;
    return Hold(this, std::move(key));
  }
  const fs::path path = folder / kFolderLockName;
  auto opened = open_lock_file(path);
  if (!opened) return Err{opened.error()};
  Entry entry;
  entry.count = 1;
  if (*opened) {
    UniqueFd fd = std::move(**opened);
    int rc = 0;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno != EWOULDBLOCK) return Err{msg::open_failed(path, last_sys_error())};
      std::optional<long> pid;
      for (int i = 0; i < kPidReads && !(pid = holder_pid(fd.get())); ++i) {
        std::this_thread::sleep_for(kPidReadStep);
      }
      return Err{msg::folder_taken(folder, pid)};
    }
    // The pid for the one that finds the folder taken; a lock file this
    // user may only read keeps the last holder's (errors ignored: the lock
    // holds without it).
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) == 0 && ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
      // the folder stays held; the next one to find it says so without a pid
    }
    entry.fd = std::move(fd);
  }
  held_.emplace(key, std::move(entry));
  return Hold(this, std::move(key));
}

void FolderLocks::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  if (it == held_.end()) return;
  if (--it->second.count == 0) held_.erase(it);  // closing the file unlocks it
}

}  // namespace veltrane::installer::fetch
