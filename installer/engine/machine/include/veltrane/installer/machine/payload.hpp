#pragma once
// The payload: component files that travel with the installer, so that their
// artifacts need no download. Either appended to the installer executable
// behind an index (an overlay), or a directory beside or near it.
//
// Layout of an executable with an appended payload (size = file length,
// L = index length):
//   entry data anywhere before the index (entry e: offset .. offset+len-1)
//   size-16-L .. size-17   the index, L bytes of UTF-8 JSON
//   size-16   .. size-9    L, unsigned 64-bit little-endian
//   size-8    .. size-1    the magic "VLTRNPLD"
// The trailer counts only for a file of at least 16 bytes with the magic,
// 1 <= L <= 16 MiB and L + 16 <= size.
//
// A Payload is found once, before the engine exists, and is read-only after:
// it may be shared between threads without locks.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {

// One record of the appended payload's index.
struct OverlayEntry {
  std::string name;  // the `file` of the artifact it stands for
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  std::optional<std::string> sha256;  // carried, not checked

  friend bool operator==(const OverlayEntry&, const OverlayEntry&) = default;
};

using PayloadIndex = std::unordered_map<std::string, OverlayEntry>;

class Payload {
 public:
  // A payload directory: every file lies directly in it under its name.
  static Payload directory(std::filesystem::path dir);
  // A payload appended to the executable at `exe`.
  static Payload overlay(std::filesystem::path exe, PayloadIndex index);

  bool is_overlay() const { return overlay_; }
  // The directory, or the executable that holds the payload.
  const std::filesystem::path& path() const { return path_; }
  // path() as text (invalid UTF-8 replaced): the `payload` of Dirs.
  std::string location() const;
  // The index of an appended payload; empty for a directory.
  const PayloadIndex& index() const { return index_; }

 private:
  Payload(bool overlay, std::filesystem::path path, PayloadIndex index);
  bool overlay_ = false;
  std::filesystem::path path_;
  PayloadIndex index_;
};

// The shared counters of the job that a copy reports to. The references must
// outlive the call.
struct CopyProgress {
  std::atomic<std::uint64_t>& done;
  std::atomic<std::uint64_t>& total;
  const std::atomic<bool>& cancel;
};

// A file ready for installation, and whether the install may move it (a copy
// of our own) or must copy it (a file in the payload directory).
struct PayloadFile {
  std::filesystem::path path;
  bool movable = false;
};

// The installer's display name: the brand's `installerName` when it is a
// string, else the platform name and " Installer".
std::string installer_display_name(const Manifest& manifest);

namespace payload {

// The index: a JSON array of records, each an object with `name`, `offset`,
// `len` and an optional `sha256` (other keys ignored), or an array of those
// values in that order. Errors are the reader's ("missing field `len`",
// "duplicate field `name`", "invalid type: …, expected struct OverlayEntry").
Result<std::vector<OverlayEntry>> read_index(std::string_view bytes);

// The records by name; a later record replaces an earlier one of that name.
PayloadIndex index_by_name(const std::vector<OverlayEntry>& entries);

// The payload of the executable at `exe` (nothing: unknown): its appended
// payload when the trailer and index read, else the first existing directory
// among VELTRANE_PAYLOAD_DIR, exe dir/payload, exe dir/../Resources/payload,
// exe dir/../lib/{name}/payload, $APPDIR/usr/lib/{name}/payload and
// /usr/lib/{name}/payload (canonical when possible), else the first of those
// candidates. Never fails. Blocking file access.
Payload find_payload(const std::optional<std::filesystem::path>& exe,
                     std::string_view display_name);

// Whether the payload holds `file`, and its size: the length of the regular
// file of that name in a payload directory (a name that is not one plain
// path component is never looked up there), or the entry's `len`.
std::optional<std::uint64_t> lookup(const Payload& payload, std::string_view file);

// Copies `len` bytes at `offset` of the executable to `dest` through a
// temporary sibling (the destination with its extension replaced by
// "unpacking"), adding each 4 MiB block to `progress.done`; cancel is tested
// before each block. Blocking: run it on a worker thread. Errors: "mkdir: {}",
// "open self: {}", "seek: {}", "create {}: {}", "read payload: {}",
// "write: {}", "finalize: {}", "cancelled".
Result<void> unpack_entry(const std::filesystem::path& exe, std::uint64_t offset, std::uint64_t len,
                          const std::filesystem::path& dest, CopyProgress progress);

// Where take_artifact finds `file` and where the file ready for installation
// lies, worked out without touching the disk: in a payload directory the
// file itself (not movable); in an appended payload its entry, to be
// unpacked to {cache}/{channel}/unpacked/{file} (movable, a copy of our own).
// A name that may not be joined into a path, or a file the index does not
// hold, leaves `file` as the refusal ("{file} is not embedded", then the
// channel's, then the file name's).
struct PayloadTake {
  Result<std::filesystem::path> file = std::filesystem::path();
  std::optional<OverlayEntry> entry;  // the appended payload's entry
  bool movable = false;
};
PayloadTake plan_take(const Payload& payload, std::string_view file, const std::string& cache_dir,
                      std::string_view channel);

// Carries out a plan_take answer: a payload directory's file is taken as it
// is (sizes set, nothing copied); an entry's copy is reused when it already
// has exactly the entry's length, else unpacked. Blocking.
Result<PayloadFile> take(const Payload& payload, const PayloadTake& plan, CopyProgress progress);

// What an artifact job does with a file that the payload holds: take of its
// plan_take. Blocking.
Result<PayloadFile> take_artifact(const Payload& payload, std::string_view file,
                                  const std::string& cache_dir, std::string_view channel,
                                  CopyProgress progress);

}  // namespace payload

namespace paths {

// The payload of the running executable (find_payload with /proc/self/exe).
Payload payload_dir(std::string_view display_name);

}  // namespace paths
}  // namespace veltrane::installer
