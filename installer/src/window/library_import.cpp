#include "window/library_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <veltrane/common/random.hpp>
#include <veltrane/common/sys_error.hpp>
#include <veltrane/common/unique_fd.hpp>
#include <veltrane/common/utf8.hpp>

namespace veltrane::installer::window {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkRefused = " is a link; links in the destination are not followed";
constexpr std::string_view kStagingPrefix = ".veltrane-import-";

std::string refused(const std::string& text) { return "import refused: " + text; }

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return sys_error_text(ec.value());
  }
  return ec.message();
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{error_text(ec)};
  return {};
}

// "a/b/" and "a/b/." name "b"; "/" and "a/.." name nothing.
std::optional<std::string> last_component(const std::string& source) {
  std::string text = source;
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
      continue;
    }
    break;
  }
  const auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string count_line(const std::string& name, std::uint64_t count) {
  return name + " (" + std::to_string(count) + " file(s))";
}

// The path with links and ".." resolved; nothing when it does not exist.
std::optional<std::string> resolved(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether `inner` lies below the folder `outer` (both resolved).
bool below(const std::string& inner, const std::string& outer) {
  if (outer == "/") return inner.size() > 1;
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// A source as the operator gave it, and where it leads when that differs.
std::string shown(const fs::path& source, const std::string& real) {
  std::string given = source.string();
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  if (given == real) return source.string();
  return source.string() + " (" + real + ")";
}

// Where a copy from `source` to `destination` would write, resolved: the
// destination's folder (which exists) with links resolved, and its name.
struct Target {
  std::string folder;
  std::string path;  // folder/name
};

std::optional<Target> target_of(const fs::path& destination) {
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto folder = resolved(destination.has_parent_path() ? destination.parent_path() : fs::path("."));
  if (!folder) return std::nullopt;
  Target t;
  t.folder = *folder;
  t.path = (fs::path(*folder) / name).string();
  return t;
}

// Refuses a source that is its destination, contains it or lies inside it,
// and a destination that is a link. A source or a destination folder that
// does not exist passes: the copy itself reports it.
Result<void> check_ends(const fs::path& source, const fs::path& destination) {
  auto real = resolved(source);
  auto target = target_of(destination);
  if (!real || !target) return {};
  if (*real == target->path) return Err{refused(source.string() + " is the destination itself")};
  if (below(target->path, *real)) {
    return Err{refused(shown(source, *real) + " contains the destination " + target->path)};
  }
  if (below(*real, target->path)) {
    return Err{refused(shown(source, *real) + " lies inside the destination " + target->path)};
  }
  struct stat st {};
  if (::lstat(target->path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Err{refused(target->path + std::string(kLinkRefused))};
  }
  return {};
}

Result<void> copy_bytes(int in, int out) {
  std::vector<char> buffer(1u << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{sys_error_text(errno)};
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Err{sys_error_text(errno)};
      done += w;
    }
  }
}

// Opens a regular file to read without blocking (a FIFO put in its place
// cannot stall the copy); `flags` may add O_NOFOLLOW.
Result<UniqueFd> open_regular(int dir, const char* name, int flags) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (!fd) return Err{sys_error_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{sys_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Err{std::string("not a regular file")};
  return fd;
}

// A fresh name for a staging file or folder in a destination folder.
std::string staging_name() {
  std::array<unsigned char, 6> bytes{};
  random_bytes(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kStagingPrefix);
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

// Whether a name is one that staging_name() makes.
bool is_staging_name(std::string_view name) {
  if (name.size() != kStagingPrefix.size() + 12 || !name.starts_with(kStagingPrefix)) return false;
  for (char c : name.substr(kStagingPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::atomic<std::chrono::milliseconds::rep> g_lock_wait{kImportLockWait.count()};

// Staging entries and the imports that own them. An import holds a shared
// lock on the folder that its staging entries lie in, from before it makes
// them until they are gone (renamed into place or removed); the lock goes
// with the descriptor. The sweep at the start of an import takes the
// folder's lock alone, and only for the time it lists the folder: what it
// lists then belongs to no import under way, in this process or another.
// Where the file system keeps no such locks, no sweep happens.
//
// Takes the shared lock on the open folder `dir`, waiting while another
// program (a sweep) holds it alone, at most the import lock wait. An error
// only when that wait ran out: "{folder} is locked by another program; try
// again".
Result<void> hold_folder(int dir, const std::string& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lock_wait.load());
  for (;;) {
    if (::flock(dir, LOCK_SH | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return {};  // no locks here: go on without
    if (std::chrono::steady_clock::now() >= until) {
      return Err{folder + " is locked by another program; try again"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Removes what stopped imports left in `folder`: the staging folders and
// files that no import under way holds (see hold_folder). Links, FIFOs and
// every other name are left alone; failures are ignored (the import itself
// goes on either way).
void sweep_leftovers(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;  // an import is under way, or no locks here
  struct Leftover {
    std::string name;
    bool folder = false;
  };
  std::vector<Leftover> leftovers;
  {
    UniqueFd listing(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* raw = listing ? ::fdopendir(listing.get()) : nullptr;
    if (raw == nullptr) return;
    (void)listing.release();
    std::unique_ptr<DIR, int (*)(DIR*)> entries(raw, &::closedir);
    while (const dirent* e = ::readdir(entries.get())) {
      if (!is_staging_name(e->d_name)) continue;
      struct stat st {};
      if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) leftovers.push_back({e->d_name, S_ISDIR(st.st_mode)});
    }
  }
  // What was listed is no one's; imports that start now make other names.
  ::flock(dir.get(), LOCK_UN);
  for (const auto& leftover : leftovers) {
    if (!leftover.folder) {
      ::unlinkat(dir.get(), leftover.name.c_str(), 0);
      continue;
    }
    // Links inside are removed, not followed.
    std::error_code ec;
    fs::remove_all(folder / leftover.name, ec);
  }
}

// Copies the open file `in` to `name` in the folder `dir` (shown as
// `folder`) through a staging file renamed over it: the name is replaced,
// never written through.
Result<void> place_file(int in, int dir, const std::string& folder, const std::string& name) {
  if (auto held = hold_folder(dir, folder); !held) return held;
  for (int attempt = 0;; ++attempt) {
    const std::string staged = staging_name();
    UniqueFd out(::openat(dir, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) {
      if (errno == EEXIST && attempt < 8) continue;
      return Err{sys_error_text(errno)};
    }
    auto copied = copy_bytes(in, out.get());
    if (copied && ::renameat(dir, staged.c_str(), dir, name.c_str()) != 0) copied = Err{sys_error_text(errno)};
    if (!copied) ::unlinkat(dir, staged.c_str(), 0);
    return copied;
  }
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One entry of a staged copy, in walk order (each folder before its
// contents).
struct Staged {
  fs::path rel;
  bool folder = false;
};

// Copies the folder `src` (opened; shown as `source`) into the empty folder
// `to`, recording each entry. `staging` is the identity of the staging
// folder: meeting it in the source means the source holds the destination.
Result<std::uint64_t> copy_folder(int src, const fs::path& source, int to, const fs::path& destination,
                                  const struct stat& staging, std::vector<Staged>& entries) {
  struct Level {
    DirHandle dir;
    UniqueFd to;
    fs::path rel;
    dev_t dev;
    ino_t ino;
  };
  auto walk_error = [&](const fs::path& rel, int err) {
    return Err{"walk: " + (rel.empty() ? source : source / rel).string() + ": " + sys_error_text(err)};
  };
  std::vector<Level> stack;
  {
    struct stat st {};
    if (::fstat(src, &st) != 0) return walk_error({}, errno);
    UniqueFd dup_src(::fcntl(src, F_DUPFD_CLOEXEC, 0));
    UniqueFd dup_to(::fcntl(to, F_DUPFD_CLOEXEC, 0));
    if (!dup_src || !dup_to) return walk_error({}, errno);
    DirHandle dir(::fdopendir(dup_src.get()));
    if (!dir) return walk_error({}, errno);
    (void)dup_src.release();
    stack.push_back(Level{std::move(dir), std::move(dup_to), fs::path(), st.st_dev, st.st_ino});
  }
  std::uint64_t count = 0;
  while (!stack.empty()) {
    Level& top = stack.back();
    errno = 0;
    const dirent* e = ::readdir(top.dir.get());
    if (e == nullptr) {
      if (errno != 0) return walk_error(top.rel, errno);
      stack.pop_back();
      continue;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const int here = ::dirfd(top.dir.get());
    const fs::path rel = top.rel / name;
    struct stat st {};
    if (::fstatat(here, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return walk_error(rel, errno);
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child || ::fstat(child.get(), &st) != 0) return walk_error(rel, errno);
      if (st.st_dev == staging.st_dev && st.st_ino == staging.st_ino) {
        return Err{refused((source / rel).string() + " leads to the destination " + destination.string())};
      }
      for (const auto& level : stack) {
        if (level.dev == st.st_dev && level.ino == st.st_ino) {
          return Err{"walk: " + (source / rel).string() + ": the folder holds itself (a loop)"};
        }
      }
      const std::string made = (destination / rel).string();
      if (::mkdirat(top.to.get(), name.c_str(), 0777) != 0) return Err{"mkdir " + made + ": " + sys_error_text(errno)};
      UniqueFd child_to(::openat(top.to.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child_to) return Err{"mkdir " + made + ": " + sys_error_text(errno)};
      DirHandle dir(::fdopendir(child.get()));
      if (!dir) return walk_error(rel, errno);
      (void)child.release();
      entries.push_back({rel, true});
      stack.push_back(Level{std::move(dir), std::move(child_to), rel, st.st_dev, st.st_ino});  // `top` ends here
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // links, devices, pipes and sockets are skipped
    auto copied = [&]() -> Result<void> {
      auto in = open_regular(here, name.c_str(), O_NOFOLLOW);
      if (!in) return Err{in.error()};
      UniqueFd out(::openat(top.to.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!out) return Err{sys_error_text(errno)};
      return copy_bytes(in->get(), out.get());
    }();
    if (!copied) return Err{"copy " + (source / rel).string() + ": " + copied.error()};
    entries.push_back({rel, false});
    ++count;
  }
  return count;
}

// Moves a staged copy into an existing destination folder. With `apply`
// false it only checks, changing nothing: a link where an entry would go
// refuses the import, a file where a folder would go (or the reverse) fails
// it. With `apply` true it creates the missing folders and renames each file
// over its namesake; `moved` counts the files placed.
Result<void> merge_pass(int staged_root, int dest_root, const std::vector<Staged>& entries, const fs::path& source,
                        const fs::path& destination, bool apply, std::uint64_t& moved) {
  struct Open {
    fs::path rel;
    UniqueFd staged;  // only when applying
    UniqueFd dest;    // none: the folder is not in the destination yet
  };
  std::vector<Open> stack;
  stack.push_back(Open{fs::path(), UniqueFd(::fcntl(staged_root, F_DUPFD_CLOEXEC, 0)),
                       UniqueFd(::fcntl(dest_root, F_DUPFD_CLOEXEC, 0))});
  if (!stack.back().staged || !stack.back().dest) return Err{"mkdir " + destination.string() + ": " + sys_error_text(errno)};
  for (const auto& entry : entries) {
    while (stack.back().rel != entry.rel.parent_path()) stack.pop_back();
    Open& at = stack.back();
    const std::string name = entry.rel.filename().string();
    const std::string there = (destination / entry.rel).string();
    if (!apply) {
      if (!at.dest) {
        if (entry.folder) stack.push_back(Open{entry.rel, UniqueFd(), UniqueFd()});
        continue;
      }
      struct stat st {};
      if (::fstatat(at.dest.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Err{"mkdir " + there + ": " + sys_error_text(errno)};
        if (entry.folder) stack.push_back(Open{entry.rel, UniqueFd(), UniqueFd()});
        continue;
      }
      if (S_ISLNK(st.st_mode)) return Err{refused(there + std::string(kLinkRefused))};
      if (entry.folder) {
        if (!S_ISDIR(st.st_mode)) return Err{"mkdir " + there + ": " + sys_error_text(EEXIST)};
        UniqueFd dest(::openat(at.dest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dest) return Err{"mkdir " + there + ": " + sys_error_text(errno)};
        stack.push_back(Open{entry.rel, UniqueFd(), std::move(dest)});
      } else if (S_ISDIR(st.st_mode)) {
        return Err{"copy " + (source / entry.rel).string() + ": " + sys_error_text(EISDIR)};
      }
      continue;
    }
    if (entry.folder) {
      if (::mkdirat(at.dest.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return Err{"mkdir " + there + ": " + sys_error_text(errno)};
      }
      UniqueFd dest(::openat(at.dest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dest) return Err{"mkdir " + there + ": " + sys_error_text(errno)};
      UniqueFd staged(::openat(at.staged.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!staged) return Err{"mkdir " + there + ": " + sys_error_text(errno)};
      stack.push_back(Open{entry.rel, std::move(staged), std::move(dest)});
      continue;
    }
    if (::renameat(at.staged.get(), name.c_str(), at.dest.get(), name.c_str()) != 0) {
      return Err{"copy " + (source / entry.rel).string() + ": " + sys_error_text(errno)};
    }
    ++moved;
  }
  return {};
}

// Copies a folder: into a staging folder beside the destination, then into
// place (a rename when the destination is new, else a merge). The staging
// folder is removed in every case.
Result<std::uint64_t> copy_folder_tree(const fs::path& source, const fs::path& destination) {
  // A link as the source is followed.
  UniqueFd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!src) return Err{"walk: " + source.string() + ": " + sys_error_text(errno)};
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (auto made = make_dirs(folder); !made) return Err{"mkdir " + folder.string() + ": " + made.error()};
  if (auto ends = check_ends(source, destination); !ends) return Err{ends.error()};
  const auto target = target_of(destination);
  if (!target) return Err{"mkdir " + destination.string() + ": " + sys_error_text(EINVAL)};
  const fs::path shown_dest = target->path;
  UniqueFd parent(::open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
  const std::string name = destination.filename().string();

  struct stat existing {};
  bool exists = false;
  if (::fstatat(parent.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) return Err{refused(shown_dest.string() + std::string(kLinkRefused))};
    if (!S_ISDIR(existing.st_mode)) return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(EEXIST)};
    exists = true;
  } else if (errno != ENOENT) {
    return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
  }

  if (auto held = hold_folder(parent.get(), target->folder); !held) {
    return Err{"mkdir " + shown_dest.string() + ": " + held.error()};
  }
  std::string staged_name;
  for (int attempt = 0;; ++attempt) {
    staged_name = staging_name();
    if (::mkdirat(parent.get(), staged_name.c_str(), 0777) == 0) break;
    if (errno != EEXIST || attempt >= 8) return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
  }
  const fs::path staged_path = fs::path(target->folder) / staged_name;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{staged_path};
  UniqueFd staged(::openat(parent.get(), staged_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat staged_st {};
  if (!staged || ::fstat(staged.get(), &staged_st) != 0) {
    return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
  }

  std::vector<Staged> entries;
  auto count = copy_folder(src.get(), source, staged.get(), shown_dest, staged_st, entries);
  if (!count) return count;

  if (!exists) {
    if (::renameat2(parent.get(), staged_name.c_str(), parent.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
      return count;
    }
    if (errno != EEXIST && errno != ENOTEMPTY && errno != EINVAL && errno != ENOSYS) {
      return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
    }
    // It appeared meanwhile, or the file system cannot refuse to replace:
    // merge into what is there.
    if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
    }
  }
  UniqueFd dest(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dest) {
    if (errno == ELOOP) return Err{refused(shown_dest.string() + std::string(kLinkRefused))};
    return Err{"mkdir " + shown_dest.string() + ": " + sys_error_text(errno)};
  }
  std::uint64_t moved = 0;
  if (auto checked = merge_pass(staged.get(), dest.get(), entries, source, shown_dest, false, moved); !checked) {
    return Err{checked.error()};
  }
  if (auto merged = merge_pass(staged.get(), dest.get(), entries, source, shown_dest, true, moved); !merged) {
    if (moved == 0) return Err{merged.error()};
    return Err{merged.error() + "; " + std::to_string(moved) + " of " + std::to_string(*count) +
               " file(s) were already in place in " + shown_dest.string()};
  }
  return count;
}

// The imports' common walk over their sources: every source is checked
// against its destination before anything is copied; then each is copied in
// turn, and `also` runs after each successful copy.
template <class Also>
Result<std::vector<std::string>> import_into(const fs::path& target, const std::vector<std::string>& sources,
                                             const std::string& fallback, Also also) {
  for (const auto& source : sources) {
    if (auto ends = check_ends(source, target / import_name(source, fallback)); !ends) return Err{ends.error()};
  }
  std::vector<std::string> lines;
  for (const auto& source : sources) {
    const std::string name = import_name(source, fallback);
    auto copied = copy_tree(source, target / name);
    if (!copied) {
      std::string error = copied.error();
      for (std::size_t i = 0; i < lines.size(); ++i) error += (i == 0 ? "; imported before it: " : ", ") + lines[i];
      return Err{error};
    }
    also(source, name);
    lines.push_back(count_line(name, *copied));
  }
  return lines;
}

}  // namespace

Result<std::uint64_t> copy_tree(const fs::path& source, const fs::path& destination) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return copy_folder_tree(source, destination);
  // A regular file (links followed).
  if (destination.has_parent_path()) {
    if (auto made = make_dirs(destination.parent_path()); !made) return Err{"mkdir: " + made.error()};
  }
  if (auto ends = check_ends(source, destination); !ends) return Err{ends.error()};
  const auto target = target_of(destination);
  if (!target) return Err{"copy file: " + sys_error_text(EINVAL)};
  UniqueFd parent(::open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return Err{"copy file: " + sys_error_text(errno)};
  auto in = open_regular(AT_FDCWD, source.c_str(), 0);
  if (!in) return Err{"copy file: " + in.error()};
  if (auto placed = place_file(in->get(), parent.get(), target->folder, destination.filename().string()); !placed) {
    return Err{"copy file: " + placed.error()};
  }
  return 1;
}

std::string import_name(const std::string& source, const std::string& fallback) {
  auto last = last_component(source);
  if (!last || !utf8::is_valid(*last)) return fallback;
  return *last;
}

Result<std::vector<std::string>> import_skills(const Dirs& dirs, const std::vector<std::string>& sources) {
  const fs::path target = fs::path(dirs.claude) / "skills";
  if (auto made = make_dirs(target); !made) return Err{"mkdir skills: " + made.error()};
  sweep_leftovers(target);
  return import_into(target, sources, "imported-skill", [](const std::string&, const std::string&) {});
}

Result<std::vector<std::string>> import_agents(const Dirs& dirs, const std::vector<std::string>& sources) {
  const fs::path first = fs::path(dirs.claude) / "agents";
  const fs::path second = fs::path(dirs.home) / ".config" / "opencode" / "agent";
  if (auto made = make_dirs(first); !made) return Err{"mkdir agents: " + made.error()};
  sweep_leftovers(first);
  sweep_leftovers(second);  // when it exists
  return import_into(first, sources, "imported-agent", [&second](const std::string& source, const std::string& name) {
    std::string extension = fs::path(source).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    if (extension != ".md" || !fs::is_regular_file(source, ec)) return;
    // Failures here are not the import's: the first copy stands.
    if (!make_dirs(second)) return;
    UniqueFd folder(::open(second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto in = open_regular(AT_FDCWD, source.c_str(), 0);
    if (folder && in) (void)place_file(in->get(), folder.get(), second.string(), name);
  });
}

void set_import_lock_wait(std::chrono::milliseconds wait) { g_lock_wait.store(wait.count()); }

}  // namespace veltrane::installer::window
