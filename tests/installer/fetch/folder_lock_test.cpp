// Whom the folder lock names when it refuses a folder: the holder the kernel
// knows (a process that holds the lock file's flock), never the pid written
// in the file, which a holder that may only read it cannot write. What each
// refusal carries as its cause. A file system that takes no locks is held
// without one, and the hold says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_support.hpp"
#include "test_env.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/fetch/folder_lock.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
namespace process = veltrane::process;
using testing::TempDir;

constexpr auto kHolderLimit = std::chrono::seconds(20);

// Whether another open file holds `lock_file` (a lock of our own cannot be
// taken beside it).
bool held_by_another(const fs::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;  // closing unlocks it
  return errno == EWOULDBLOCK;
}

// Whether /proc/locks shows a flock that `pid` holds (with `waiting`: one it
// waits for), as in "1: FLOCK ADVISORY WRITE 4242 08:01:1234 0 EOF" and
// "1: -> FLOCK ADVISORY WRITE 4243 08:01:1234 0 EOF". A holder of an
// earlier block, killed, may hold its lock a moment longer through the
// child it started: each block waits for its own processes by their pids.
bool flock_of(pid_t pid, bool waiting) {
  std::istringstream lines(testing::read_text("/proc/locks"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    const bool waits = words.size() > 1 && words[1] == "->";
    const std::size_t at = waits ? 2 : 1;
    if (waits == waiting && words.size() > at + 3 && words[at] == "FLOCK" && words[at + 3] == std::to_string(pid)) {
      return true;
    }
  }
  return false;
}

// flock(1) holding `lock_file` (opened to read only) until it is killed:
// `mode` "-x" or "-s".
process::Child hold_with_flock(const fs::path& lock_file, const std::string& mode) {
  process::SpawnOptions o;
  o.argv = {"flock", mode, lock_file.string(), "sleep", "600"};
  o.group = process::Group::Own;
  o.stdout_mode = process::Output::Null;
  o.stderr_mode = process::Output::Null;
  auto spawned = process::spawn(o);
  if (!spawned) throw std::runtime_error(spawned.error());
  return std::move(*spawned);
}

// The pid of a process that has ended (and was reaped): stale by the time
// it is read.
pid_t ended_pid() {
  process::SpawnOptions o;
  o.argv = {"true"};
  auto ran = process::spawn(o);
  if (!ran) throw std::runtime_error(ran.error());
  const pid_t pid = ran->pid();
  ran->kill_and_reap();
  return pid;
}

std::string taken(const fs::path& folder, std::optional<long> pid) {
  std::string text = "another installer is downloading into " + folder.string();
  if (pid) text += " (pid " + std::to_string(*pid) + ")";
  return text;
}

// The holder is another process that opened the lock file only to read it,
// so the file still names a run that has ended: the refusal names the
// process that holds the lock. Two processes that share it are no one
// holder: the refusal names none. A lock on another folder's file, with the
// same pid written in it, takes nothing from this one.
TEST(FolderLock, TheRefusalNamesTheHolderTheKernelKnows) {
  TempDir tmp;
  const fs::path folder = tmp / "models";
  const fs::path other = tmp / "other";
  fs::create_directories(folder);
  fs::create_directories(other);
  const fs::path lock_file = folder / fetch::kFolderLockName;
  const std::string stale = std::to_string(ended_pid()) + "\n";

  {
    SCOPED_TRACE("a holder that may only read the file, under a stale pid");
    testing::write_text(lock_file, stale);
    process::Child holder = hold_with_flock(lock_file, "-x");
    testing::ReapOnExit reap{holder};
    ASSERT_TRUE(testing::wait_until_true([&] { return flock_of(holder.pid(), false); }, kHolderLimit));
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, taken(folder, holder.pid()));
    EXPECT_EQ(refused.error().cause.kind, FailureCause::Kind::folder_taken);
    EXPECT_EQ(refused.error().cause.path, folder.string());
    EXPECT_EQ(refused.error().cause.pid, std::optional<long>(holder.pid()));
    EXPECT_EQ(testing::read_text(lock_file), stale) << "the refused one wrote into the file";
  }
  {
    SCOPED_TRACE("two holders that share the file");
    process::Child a = hold_with_flock(lock_file, "-s");
    testing::ReapOnExit reap_a{a};
    process::Child b = hold_with_flock(lock_file, "-s");
    testing::ReapOnExit reap_b{b};
    ASSERT_TRUE(testing::wait_until_true([&] { return flock_of(a.pid(), false) && flock_of(b.pid(), false); },
                                         kHolderLimit));
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, taken(folder, std::nullopt));
    EXPECT_EQ(refused.error().cause.kind, FailureCause::Kind::folder_taken);
    EXPECT_EQ(refused.error().cause.pid, std::nullopt);
  }
  {
    SCOPED_TRACE("a holder and a request that waits for it");
    process::Child holder = hold_with_flock(lock_file, "-x");
    testing::ReapOnExit reap{holder};
    ASSERT_TRUE(testing::wait_until_true([&] { return flock_of(holder.pid(), false); }, kHolderLimit));
    process::Child waiter = hold_with_flock(lock_file, "-x");  // blocks until the holder lets go
    testing::ReapOnExit reap_waiter{waiter};
    ASSERT_TRUE(testing::wait_until_true([&] { return flock_of(waiter.pid(), true); }, kHolderLimit));
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, taken(folder, holder.pid()));
  }
  {
    SCOPED_TRACE("a holder of another folder's lock file, with the same pid in it");
    const fs::path other_lock = other / fetch::kFolderLockName;
    testing::write_text(other_lock, stale);
    testing::write_text(lock_file, stale);
    process::Child holder = hold_with_flock(other_lock, "-x");
    testing::ReapOnExit reap{holder};
    ASSERT_TRUE(testing::wait_until_true([&] { return flock_of(holder.pid(), false); }, kHolderLimit));
    // The block before has let this folder's file go.
    ASSERT_TRUE(testing::wait_until_true([&] { return !held_by_another(lock_file); }, kHolderLimit));
    fetch::FolderLocks locks;
    auto held = locks.hold(folder);
    EXPECT_TRUE(held);
    fetch::FolderLocks second;
    auto refused = second.hold(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, taken(other, holder.pid()));
  }
}

// What stands in the way at the lock file's name is named, to be removed:
// a link, a FIFO, a folder.
TEST(FolderLock, WhatStandsAtTheLockFilesNameIsNamed) {
  TempDir tmp;
  const fs::path folder = tmp / "models";
  fs::create_directories(folder);
  const fs::path lock_file = folder / fetch::kFolderLockName;
  const struct {
    const char* name;
    std::function<void()> make;
    std::string why;
  } rows[] = {
      {"a link", [&] { fs::create_symlink(tmp / "elsewhere", lock_file); },
       "a link is at that name, and links are not followed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [&] { fs::create_directories(lock_file); }, "not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(lock_file);
    row.make();
    fetch::FolderLocks locks;
    auto refused = locks.hold(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "open " + lock_file.string() + ": " + row.why);
    EXPECT_EQ(refused.error().cause.kind, FailureCause::Kind::in_the_way);
    EXPECT_EQ(refused.error().cause.path, lock_file.string());
  }
  // A lock file that is a plain file is no refusal.
  fs::remove_all(lock_file);
  testing::write_text(lock_file, "1\n");
  fetch::FolderLocks locks;
  EXPECT_TRUE(locks.hold(folder));
}

// A file system whose flock fails with ENOLCK (stood for by the lock call)
// is downloaded into without a lock: every holder goes on, and the first
// hold of each says why, once. Any other failure of the lock is still a
// refusal, and a lock that is taken still is.
TEST(FolderLock, AFileSystemWithoutLocksIsHeldWithoutOne) {
  TempDir tmp;
  const fs::path folder = tmp / "models";
  fs::create_directories(folder);
  const auto failing = [](int error) {
    return [error](int, int) {
      errno = error;
      return -1;
    };
  };
  fetch::FolderLocks first;
  first.set_lock_call(failing(ENOLCK));
  fetch::FolderLocks second;
  second.set_lock_call(failing(ENOLCK));
  auto a = first.hold(folder);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->unlocked(), std::optional<std::string>("No locks available (os error 37)"));
  auto again = first.hold(folder);  // the same holder: said once
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->unlocked(), std::nullopt);
  auto b = second.hold(folder);
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(b->unlocked(), std::optional<std::string>("No locks available (os error 37)"));

  // Near misses: another error, and a lock that is taken.
  fetch::FolderLocks broken;
  broken.set_lock_call(failing(EIO));
  auto refused = broken.hold(tmp.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "open " + (tmp / fetch::kFolderLockName).string() + ": Input/output error (os error 5)");
  fetch::FolderLocks taken_by_another;
  taken_by_another.set_lock_call(failing(EWOULDBLOCK));
  auto busy = taken_by_another.hold(tmp.path());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().cause.kind, FailureCause::Kind::folder_taken);
  // A lock that works gives no word.
  fetch::FolderLocks plain;
  auto held = plain.hold(tmp / "models");
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ(held->unlocked(), std::nullopt);
}

// Whom /proc/locks names as the one holder of a flock on a file (its device
// and inode as fstat gives them): the one process whose lock names that
// device and inode. On btrfs /proc/locks names the file system's device
// (00:2c) where fstat gives the subvolume's (0:2d): where no lock names the
// file's device, the one holder of a lock on that inode is the holder, so
// long as exactly one process holds one; two name none. A request that
// waits, a lock of another kind, one of another pid namespace (pid 0) and
// the inode's neighbours are no holders of it.
TEST(FolderLock, TheHolderIsFoundByInodeWhereTheDeviceCannotMatch) {
  const struct {
    const char* name;
    std::vector<const char*> lines;
    std::optional<long> holder;
  } rows[] = {
      {"the device matches", {"1: FLOCK  ADVISORY  WRITE 4242 00:2d:257 0 EOF"}, 4242},
      {"btrfs: the file system's device", {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF"}, 4242},
      {"btrfs, beside locks of other files",
       {"1: POSIX  ADVISORY  WRITE 77 08:01:257 0 EOF", "2: FLOCK  ADVISORY  WRITE 78 00:2c:258 0 EOF",
        "3: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF", "4: FLOCK  ADVISORY  WRITE 79 00:2c:25 0 EOF",
        "5: FLOCK  ADVISORY  WRITE 80 00:2c:2570 0 EOF"},
       4242},
      {"btrfs, with a request that waits for the holder",
       {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF", "1: -> FLOCK  ADVISORY  WRITE 4243 00:2c:257 0 EOF"}, 4242},
      {"one holder of that inode on two devices",
       {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF", "2: FLOCK  ADVISORY  WRITE 4242 08:01:257 0 EOF"}, 4242},
      {"two holders of that inode on other devices",
       {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF", "2: FLOCK  ADVISORY  WRITE 77 08:01:257 0 EOF"},
       std::nullopt},
      {"two holders of that inode on one other device",
       {"1: FLOCK  ADVISORY  READ  4242 00:2c:257 0 EOF", "1: FLOCK  ADVISORY  READ  77 00:2c:257 0 EOF"},
       std::nullopt},
      {"one of them in another pid namespace",
       {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:257 0 EOF", "2: FLOCK  ADVISORY  WRITE 0 08:01:257 0 EOF"},
       std::nullopt},
      {"the device matches beside another holder of that inode",
       {"1: FLOCK  ADVISORY  WRITE 77 08:01:257 0 EOF", "2: FLOCK  ADVISORY  WRITE 4242 00:2d:257 0 EOF"}, 4242},
      {"two holders where the device matches",
       {"1: FLOCK  ADVISORY  READ  4242 00:2d:257 0 EOF", "1: FLOCK  ADVISORY  READ  77 00:2d:257 0 EOF"},
       std::nullopt},
      {"only a request that waits", {"1: -> FLOCK  ADVISORY  WRITE 4243 00:2c:257 0 EOF"}, std::nullopt},
      {"only another kind of lock", {"1: POSIX  ADVISORY  WRITE 4242 00:2c:257 0 EOF"}, std::nullopt},
      {"only a holder of another pid namespace", {"1: FLOCK  ADVISORY  WRITE 0 00:2c:257 0 EOF"}, std::nullopt},
      {"only the inode's neighbours",
       {"1: FLOCK  ADVISORY  WRITE 4242 00:2c:256 0 EOF", "2: FLOCK  ADVISORY  WRITE 4242 00:2c:258 0 EOF"},
       std::nullopt},
      {"no lock at all", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fetch::FlockHolders holders(0x0, 0x2d, 257);
    for (const char* text : row.lines) {
      const auto line = fetch::parse_lock_line(text);
      ASSERT_TRUE(line) << text;
      holders.add(*line);
    }
    EXPECT_EQ(holders.holder(), row.holder);
  }
}

// The same read from a list of locks as the kernel gives it on btrfs, for a
// lock file open here: its inode under the file system's device.
TEST(FolderLock, TheHolderOfALockFileIsReadFromTheListOfLocks) {
  TempDir tmp;
  const fs::path file = tmp / fetch::kFolderLockName;
  testing::write_text(file, "");
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x", ::major(st.st_dev) + 1, ::minor(st.st_dev));
  const std::string inode = std::to_string(st.st_ino);
  const struct {
    const char* name;
    std::string locks;
    std::optional<long> holder;
  } rows[] = {
      {"one holder under another device", std::string("1: FLOCK  ADVISORY  WRITE 4242 ") + device + ":" + inode +
                                               " 0 EOF\n",
       4242},
      {"two", std::string("1: FLOCK  ADVISORY  READ  4242 ") + device + ":" + inode + " 0 EOF\n" +
                  "2: FLOCK  ADVISORY  READ  77 " + device + ":" + inode + " 0 EOF\n",
       std::nullopt},
      {"another inode", std::string("1: FLOCK  ADVISORY  WRITE 4242 ") + device + ":" + inode + "0 0 EOF\n",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path locks = tmp / "locks";
    testing::write_text(locks, row.locks);
    EXPECT_EQ(fetch::flock_holder(fd.get(), locks), row.holder);
  }
}

// The lines of /proc/locks as the kernel writes them: holders and waiting
// requests of each kind; anything else is no lock line.
TEST(FolderLock, LockLinesReadAsTheKernelWritesThem) {
  const auto line = fetch::parse_lock_line("1: FLOCK  ADVISORY  WRITE 14512 fe:01:1234567 0 EOF");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->type, "FLOCK");
  EXPECT_FALSE(line->waiting);
  EXPECT_EQ(line->pid, 14512);
  EXPECT_EQ(line->major, 0xfeu);
  EXPECT_EQ(line->minor, 1u);
  EXPECT_EQ(line->inode, 1234567u);
  const auto waiting = fetch::parse_lock_line("12: -> FLOCK  ADVISORY  WRITE 77 00:2a:9 0 EOF");
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->waiting);
  EXPECT_EQ(waiting->minor, 0x2au);
  const auto ofd = fetch::parse_lock_line("3: OFDLCK ADVISORY  READ  -1 00:05:40 0 EOF");
  ASSERT_TRUE(ofd);
  EXPECT_EQ(ofd->pid, -1);
  for (const char* bad : {"", "FLOCK ADVISORY WRITE 1 00:01:2 0 EOF", "1: FLOCK ADVISORY WRITE x 00:01:2",
                          "1: FLOCK ADVISORY WRITE 1 00:01", "1: FLOCK ADVISORY WRITE 1 zz:01:2 0 EOF",
                          "1: FLOCK ADVISORY WRITE 1 00:01:-2 0 EOF", "1: -> FLOCK", "1:"}) {
    EXPECT_FALSE(fetch::parse_lock_line(bad)) << bad;
  }
}

}  // namespace
}  // namespace veltrane::installer
