#pragma once
// What a failure needs before another run can bring its file, as data: the
// kind of cause and the folder or file it concerns. The engine sets it where
// the failure happens (the system call that failed, the lock that refused,
// the check that deleted a download) and carries it beside the failure's
// text up to the snapshot, where it says what the failures need in words
// both faces read (mends.hpp), never from the text.
//
// One of the snapshot's types, kept in a stage of its own before the
// downloader's, which fills it in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veltrane::installer {

struct FailureCause {
  enum class Kind : std::uint8_t {
    none,             // nothing named: another run resumes, or tries again
    disk_full,        // `path`: a folder whose file system is full (or the user's quota is)
    not_writable,     // `path`: a folder (or a file in it) that cannot be written: a
                      // read-only file system, or no rights
    in_the_way,       // `path`: a link, a FIFO or a folder where the installer needs a
                      // file of its own: it has to be removed
    folder_taken,     // `path`: a folder another installer downloads into; `pid`: the
                      // process that holds its lock, as the kernel names it
    lock_unreadable,  // `path`: a lock file this user can neither write nor read;
                      // `owner`: the user it belongs to
    no_resume,        // the server does not resume and its link keeps dropping
    redirects,        // the server answers with redirects that cannot be followed
    checksum,         // the download failed its checksum and was deleted
    too_long,         // the download came out longer than the file and was deleted
    sizes_disagree,   // the server's file is another size than the manifest says, and
                      // nothing settles which is right: another run meets the same
  };

  FailureCause() = default;
  explicit FailureCause(Kind kind_in, std::string path_in = {}) : kind(kind_in), path(std::move(path_in)) {}

  Kind kind = Kind::none;
  std::string path;  // as text, invalid UTF-8 replaced
  std::optional<long> pid;
  std::string owner;

  friend bool operator==(const FailureCause&, const FailureCause&) = default;
};

// The form of a kind in the snapshot: "disk-full", "not-writable",
// "in-the-way", "folder-taken", "lock-unreadable", "no-resume",
// "redirects", "checksum", "too-long", "sizes-disagree"; "" for none.
std::string_view cause_name(FailureCause::Kind kind);

// A cause of the kind, for `path`.
FailureCause cause_at(FailureCause::Kind kind, const std::filesystem::path& path);

// The cause of the system error `error` met on `at` (a file, or a folder
// that was being made): a full file system or quota (ENOSPC, EDQUOT) names
// the nearest folder of `at` that exists; so does one that cannot be written
// (EROFS, or EACCES and EPERM where nothing is at `at` yet), except that
// EACCES and EPERM on a file that is there name the file. Any other error
// names nothing.
FailureCause system_cause(int error, const std::filesystem::path& at);

// A failure's text with its cause, for the steps whose errors are not a
// transfer's.
struct Failure {
  Failure() = default;
  explicit Failure(std::string text_in, FailureCause cause_in = {})
      : text(std::move(text_in)), cause(std::move(cause_in)) {}

  std::string text;
  FailureCause cause;
};

}  // namespace veltrane::installer
