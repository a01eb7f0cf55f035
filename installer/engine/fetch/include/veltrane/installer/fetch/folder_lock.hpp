#pragma once
// The download folders an installer holds while it downloads into them, so
// that a second installer on the same folders (a double click, the window
// and a terminal) never writes, resumes or removes a download file another
// one is writing.
//
// A folder is held through an advisory lock (flock) on the file
// ".veltrane-installer.lock" in it: opened without following a link at its
// name, only as a regular file (a FIFO there never blocks), created 0644
// before the umask, and carrying the holder's process id for whoever looks
// at it. The system drops the lock with the process that holds it, whatever
// ends it (a crash, kill -9): nothing stays behind to clear. The file itself
// stays; it means nothing unlocked.
//
// The one that finds a folder taken names the holder the kernel names (the
// process that took the flock, from /proc/locks), never the pid written in
// the file: a holder that may only read the file could not write its own.
// A file system that takes no locks (flock fails with ENOLCK) is downloaded
// into without one, and the hold says so.
//
// Each FolderLocks is one holder (an engine): its downloads into the same
// folder share one lock, counted, and the last to let go unlocks it.
// Another holder, in this process or another, finds the folder taken.
// Thread-safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/result.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/core/failure_cause.hpp"

namespace veltrane::installer::fetch {

// The lock file's name inside a download folder.
inline constexpr const char* kFolderLockName = ".veltrane-installer.lock";

class FolderLocks {
 public:
  // Holds one folder until it goes away.
  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : locks_(other.locks_), key_(std::move(other.key_)), unlocked_(std::move(other.unlocked_)) {
      other.locks_ = nullptr;
    }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // Why the folder is held without a lock ("No locks available (os error
    // 37)": its file system takes none), when this hold is the one that
    // found so; nothing otherwise.
    const std::optional<std::string>& unlocked() const { return unlocked_; }

   private:
    friend class FolderLocks;
    Hold(FolderLocks* locks, std::string key, std::optional<std::string> unlocked = std::nullopt)
        : locks_(locks), key_(std::move(key)), unlocked_(std::move(unlocked)) {}
    FolderLocks* locks_;
    std::string key_;
    std::optional<std::string> unlocked_;
  };

  // How a lock is taken: flock(fd, operation), 0 or -1 with errno set. Tests
  // give another to stand for a file system without locks.
  using LockCall = std::function<int(int fd, int operation)>;

  FolderLocks() = default;
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Null: flock.
  void set_lock_call(LockCall call);

  // Holds `folder` for this holder's downloads, without waiting. Errors,
  // each with its cause:
  //   "another installer is downloading into {folder} (pid {n})": the folder
  //     taken, the pid the kernel names (left out when it names no one
  //     process);
  //   "open {lock file}: {error}": a link, a FIFO or a folder at the lock
  //     file's name (in the way), a lock file of another user that this one
  //     may neither write nor read (lock-unreadable, with its owner), or any
  //     other error of the system.
  // A folder that cannot take a lock file at all (a read-only file system, a
  // folder this user may not write) is held without one: nothing can be
  // written there either, and the download fails at its own step with its
  // reason. So is a folder whose file system takes no locks (see Hold).
  Result<Hold, Failure> hold(const std::filesystem::path& folder);

 private:
  struct Entry {
    UniqueFd fd;  // invalid for a folder held without a lock
    std::uint32_t count = 0;
  };
  void release(const std::string& key);

  std::mutex mutex_;
  LockCall lock_call_;
  std::map<std::string, Entry> held_;
};

// One line of /proc/locks, as far as the folder lock reads it:
// "{id}: [-> ]{type} {ADVISORY|MANDATORY|…} {READ|WRITE|…} {pid}
// {major}:{minor}:{inode} {start} {end}", the device numbers in hex. A line
// marked "->" is a request waiting for the lock, not a holder. Nothing for a
// line of another form.
struct LockLine {
  std::string type;  // "FLOCK", "POSIX", "OFDLCK", …
  bool waiting = false;
  long pid = 0;      // -1 for a lock no process owns (OFD), 0 for one of another pid namespace
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint64_t inode = 0;
};
std::optional<LockLine> parse_lock_line(std::string_view line);

// The holders of a flock on one file (its device and inode as fstat gives
// them), tallied over the lines of /proc/locks one at a time. A lock names
// its file by device and inode; on btrfs the device it names is the file
// system's while fstat gives the subvolume's, so no lock names the file's
// device. Where none does, the locks on that inode (on any device) stand in:
// their one holder is the file's, so long as exactly one process holds one
// (two may be holders of two files on two file systems that share the
// number: then neither is named).
class FlockHolders {
 public:
  FlockHolders(std::uint32_t major, std::uint32_t minor, std::uint64_t inode)
      : major_(major), minor_(minor), inode_(inode) {}
  void add(const LockLine& lock);
  // The one process that holds the lock; nothing when none does, when
  // several do (shared locks, or holders of that inode elsewhere), or when
  // the kernel names none this process can see.
  std::optional<long> holder() const;

 private:
  // The pids of the holders seen: the first, and whether another differs.
  struct Tally {
    std::optional<long> first;
    bool several = false;
    void add(long pid);
    std::optional<long> one() const;
  };
  std::uint32_t major_;
  std::uint32_t minor_;
  std::uint64_t inode_;
  Tally on_device_;  // locks that name the file's device and inode
  Tally by_inode_;   // locks that name its inode on another device
};

// The one process that holds a flock on the file open as `fd`, by the list
// of locks `locks` (/proc/locks), as FlockHolders says.
std::optional<long> flock_holder(int fd, const std::filesystem::path& locks = "/proc/locks");

}  // namespace veltrane::installer::fetch
