#pragma once
// The download folders an installer holds while it downloads into them, so
// that a second installer on the same folders (a double click, the window
// and a terminal) never writes, resumes or removes a download file another
// one is writing.
//
// A folder is held through an advisory lock (flock) on the file
// ".veltrane-installer.lock" in it: opened without following a link at its
// name, only as a regular file (a FIFO there never blocks), created 0644
// before the umask, and carrying the holder's process id for the message of
// the one that finds it taken. The system drops the lock with the process
// that holds it, whatever ends it (a crash, kill -9): nothing stays behind
// to clear. The file itself stays; it means nothing unlocked.
//
// Each FolderLocks is one holder (an engine): its downloads into the same
// folder share one lock, counted, and the last to let go unlocks it.
// Another holder, in this process or another, finds the folder taken.
// Thread-safe.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "veltrane/common/result.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::installer::fetch {

// The lock file's name inside a download folder.
inline constexpr const char* kFolderLockName = ".veltrane-installer.lock";

class FolderLocks {
 public:
  // Holds one folder until it goes away.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : locks_(other.locks_), key_(std::move(other.key_)) { other.locks_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class FolderLocks;
    Hold(FolderLocks* locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    FolderLocks* locks_;
    std::string key_;
  };

  FolderLocks() = default;
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Holds `folder` for this holder's downloads, without waiting. Errors:
  // "another installer is downloading into {folder} (pid {n})" (the pid
  // left out when the holder wrote none), or "open {lock file}: {error}"
  // for a lock file that cannot be opened or is no regular file. A folder
  // that cannot take a lock file at all (a read-only file system, a folder
  // this user may not write) is held without one: nothing can be written
  // there either, and the download fails at its own step with its reason.
  Result<Hold> hold(const std::filesystem::path& folder);

 private:
  struct Entry {
    UniqueFd fd;  // invalid for a folder held without a lock file
    std::uint32_t count = 0;
  };
  void release(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, Entry> held_;
};

}  // namespace veltrane::installer::fetch
