#pragma once
// Where each artifact will come from: already in place, in the payload, a
// verified copy in the download cache, or the network. Also which artifacts
// of a component are used at all, where a download lands, and the cache test.
//
// Everything here is a synchronous file-system check on copies of the
// manifest and Dirs: no locks, no network, no error reported (an unreadable
// file simply does not count). Callers run it inline.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/manifest/manifest.hpp"
#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer {

// The answer for one artifact.
struct ArtifactSource {
  struct Bundled {
    friend bool operator==(const Bundled&, const Bundled&) = default;
  };
  struct Cached {
    std::filesystem::path path;  // the verified copy
    friend bool operator==(const Cached&, const Cached&) = default;
  };
  struct Remote {
    std::vector<std::string> urls;  // in the order to try
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  struct Installed {
    std::filesystem::path path;  // where the file already is
    friend bool operator==(const Installed&, const Installed&) = default;
  };

  std::variant<Bundled, Cached, Remote, Installed> value;

  bool is_remote() const { return std::holds_alternative<Remote>(value); }
  // "bundled", "cached", "remote" or "installed": the `source` of the boot
  // reply.
  std::string_view name() const;

  friend bool operator==(const ArtifactSource&, const ArtifactSource&) = default;
};

namespace engine {

// The source of one artifact, the first that applies:
//   Installed  method "store" and `file` already in `dest` (else {models}),
//              expanded, with the artifact's `size` when it has one;
//   Bundled    the payload holds `file`;
//   Cached     fetch::cache_valid accepts paths::download_path (a model
//              file's ".installer" folder is looked at only when it
//              exists; this question never creates a folder);
//   Remote     `url` when present and not empty, else the feed copy (feed
//              base, channel, "/", `file` percent-encoded), then every
//              non-empty mirror.
// Only looks at the file system; never downloads. An artifact `file` or a
// channel that is not one plain path component is never joined into a local
// path here, so such an artifact is only ever Bundled (by index name) or
// Remote; its job then fails with the refusal.
ArtifactSource artifact_source(const Payload& payload, const Manifest& manifest,
                               const Artifact& artifact, const Dirs& dirs);

// The artifacts of `component` that are used: all of them in manifest order,
// or, when `pick` is "first", only the first whose source is not Remote (the
// first artifact when all are; none when there are none).
std::vector<Artifact> pick_artifacts(const Payload& payload, const Manifest& manifest,
                                     const Component& component, const Dirs& dirs);

}  // namespace engine

namespace paths {

// The file's name percent-encoded byte by byte: ASCII letters, digits and
// "-", ".", "_", "~" stay; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view file);

// Where the downloaded copy of an artifact may live, worked out without
// touching the disk. `cache` is {cache}/{channel}/{file}, or the refusal, with
// the job's error text, of a `file` (first) or `channel` that is not one plain
// path component. A model file (method "store", plain `file`) goes `beside`
// its final place instead, into its `dest` (else {models}) expanded, then
// ".installer", then `file`, so that it lands on the file system it is placed
// on, whenever that folder is there or can be made.
struct DownloadPlaces {
  std::optional<std::filesystem::path> beside;
  Result<std::filesystem::path> cache = std::filesystem::path();
};
DownloadPlaces download_places(std::string_view channel, const Artifact& artifact,
                               const Dirs& dirs);

// The download path of those places: `beside` when its folder can be made
// (with its parents, mode 0777 before the umask), else `cache`.
Result<std::filesystem::path> make_download_place(
    const std::optional<std::filesystem::path>& beside,
    const Result<std::filesystem::path>& cache);

// Where the downloaded copy of an artifact lives: make_download_place of its
// download_places. Model files land on the file system of their final place;
// everything else, or a model file whose folder cannot be made, in the cache.
Result<std::filesystem::path> download_path(std::string_view channel, const Artifact& artifact,
                                            const Dirs& dirs);

}  // namespace paths

namespace fetch {

// The companions of a download path: the text with ".part", ".part.json" or
// ".ok" appended (never an extension change).
std::filesystem::path part_path(const std::filesystem::path& dest);
std::filesystem::path state_path(const std::filesystem::path& dest);
std::filesystem::path ok_path(const std::filesystem::path& dest);

// Whether `path` is a complete, verified copy: it exists, has `size` bytes
// when a size is given, and, when a SHA-256 is expected, its ".ok" marker
// holds that digest (both trimmed of white space, ASCII case ignored). Never
// hashes the file.
bool cache_valid(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                 const std::optional<std::string>& sha256);

}  // namespace fetch
}  // namespace veltrane::installer
