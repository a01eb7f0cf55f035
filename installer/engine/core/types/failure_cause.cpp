/*
 * Names each failure kind for the snapshot, and turns a system error met on a path into a cause
 * that names a folder or file. For a full or read-only file system, or a path not yet there,
 * system_cause uses nearest_folder to walk up to a folder that exists.
 */
#include "veltrane/installer/core/failure_cause.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "veltrane/common/utf8.hpp"

namespace veltrane::installer {

namespace fs = std::filesystem;

namespace {

// `at` when it is a folder, else the nearest of its parents that is one
// (links followed, as the system follows them to reach it).
fs::path nearest_folder(const fs::path& at) {
  fs::path p = at;
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
    const fs::path parent = p.parent_path();
    // A relative path runs out of parents: "a/b" tries "a", then gets "" and names the current
    // folder ".".
    if (parent.empty()) return ".";
    // At the root, parent_path returns the path itself, so the walk stops there even when stat
    // failed.
    if (parent == p) return p;
    p = parent;
  }
}

}  // namespace

std::string_view cause_name(FailureCause::Kind kind) {
  using Kind = FailureCause::Kind;
  switch (kind) {
    case Kind::none: return "";
    case Kind::disk_full: return "disk-full";
    case Kind::not_writable: return "not-writable";
    case Kind::in_the_way: return "in-the-way";
    case Kind::folder_taken: return "folder-taken";
    case Kind::lock_unreadable: return "lock-unreadable";
    case Kind::no_resume: return "no-resume";
    case Kind::redirects: return "redirects";
    case Kind::checksum: return "checksum";
    case Kind::too_long: return "too-long";
    case Kind::sizes_disagree: return "sizes-disagree";
  }
  return "";
}

FailureCause cause_at(FailureCause::Kind kind, const fs::path& path) {
  return FailureCause(kind, utf8::path_text(path));
}

FailureCause system_cause(int error, const fs::path& at) {
  using Kind = FailureCause::Kind;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return cause_at(Kind::disk_full, nearest_folder(at));
    case EROFS:
      return cause_at(Kind::not_writable, nearest_folder(at));
    case EACCES:
    case EPERM: {
      struct stat st {};
      // lstat does not follow links, so an existing link or file names `at` itself.
      if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return cause_at(Kind::not_writable, at);
      return cause_at(Kind::not_writable, nearest_folder(at));
    }
    default:
      // Any other error gives kind none with an empty path.
      return {};
  }
}

}  // namespace veltrane::installer
