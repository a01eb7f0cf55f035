/*
 * Decides, by file-system checks alone, where each artifact comes from and where its download
 * lands. artifact_source tries the placed file, then the payload, then a verified copy found
 * through download_path_if_any and cache_valid, and otherwise builds the list of URLs to try;
 * pick_artifacts asks it once per artifact. download_places works out both candidate paths without
 * touching the disk, and make_download_place then picks one, creating folders. No state is kept
 * between calls.
 */
#include "veltrane/installer/fetch/sources.hpp"

#include <sys/stat.h>

#include <system_error>

#include "veltrane/common/files.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/fetch/fetch_io.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer {

namespace fs = std::filesystem;

namespace {

// The length of the file at `path` (links followed), or nothing when its
// metadata cannot be read.
std::optional<std::uint64_t> length_on_disk(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string dest_or_models(const Artifact& artifact) {
  return artifact.dest ? *artifact.dest : std::string("{models}");
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  // Appending to the text keeps the extension: "model.bin" becomes "model.bin.part", never
  // "model.part".
  out += std::string(suffix);
  return out;
}

}  // namespace

std::string_view ArtifactSource::name() const {
  struct Namer {
    std::string_view operator()(const Bundled&) const { return "bundled"; }
    std::string_view operator()(const Cached&) const { return "cached"; }
    std::string_view operator()(const Remote&) const { return "remote"; }
    std::string_view operator()(const Installed&) const { return "installed"; }
  };
  return std::visit(Namer{}, value);
}

namespace paths {

std::string percent_encode(std::string_view file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(file.size());
  for (const char c : file) {
    const auto b = static_cast<unsigned char>(c);
    // Only the unreserved URL characters stay; for example a space (0x20) becomes "%20". The high
    // nibble (b >> 4) and the low nibble (b & 0xF) each index kHex.
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

DownloadPlaces download_places(std::string_view channel, const Artifact& artifact,
                               const Dirs& dirs) {
  DownloadPlaces places;
  // A bad file name fails the whole answer: `beside` stays empty and `cache` carries the refusal,
  // so download_path returns that error.
  if (auto checked = check_file_name(artifact.file); !checked) {
    places.cache = Err{checked.error()};
    return places;
  }
  // The channel is checked after this, so a bad channel can leave `beside` set while `cache` holds
  // an error; a model file whose folder can be made still gets its path.
  if (artifact.method == "store") {
    // Model files download next to their final place, on the same file
    // system, so that placing them is a rename.
    places.beside = fs::path(expand_placeholders(dest_or_models(artifact), dirs)) / ".installer" /
                    artifact.file;
  }
  if (auto checked = check_channel(channel); !checked) {
    places.cache = Err{checked.error()};
  } else {
    places.cache = fs::path(dirs.cache) / std::string(channel) / artifact.file;
  }
  return places;
}

Result<fs::path> make_download_place(const std::optional<fs::path>& beside,
                                     const Result<fs::path>& cache) {
  if (beside) {
    std::error_code ec;
    // An existing folder is no error; any failure to make it falls through to the cache result,
    // which may itself be a refusal.
    fs::create_directories(beside->parent_path(), ec);
    if (!ec) return *beside;
  }
  return cache;
}

Result<fs::path> download_path(std::string_view channel, const Artifact& artifact,
                               const Dirs& dirs) {
  const DownloadPlaces places = download_places(channel, artifact, dirs);
  return make_download_place(places.beside, places.cache);
}

}  // namespace paths

namespace fetch {

fs::path part_path(const fs::path& dest) { return with_suffix(dest, ".part"); }
fs::path state_path(const fs::path& dest) { return with_suffix(dest, ".part.json"); }
fs::path ok_path(const fs::path& dest) { return with_suffix(dest, ".ok"); }

bool cache_valid(const fs::path& path, std::optional<std::uint64_t> size,
                 const std::optional<std::string>& sha256) {
  const auto length = length_on_disk(path);
  if (!length) return false;
  // A size mismatch rejects the copy before the marker is read. Without an expected digest,
  // existing with the right size is enough.
  if (size && *length != *size) return false;
  if (!sha256) return true;
  // Read as a regular file, never through a link: a FIFO put at the name
  // must not stall the boot.
  auto marker = detail::read_record_file(ok_path(path));
  // A marker that cannot be read or is not valid UTF-8 never matches. Ignoring case lets an
  // upper-case hex digest match a lower-case one.
  if (!marker || !utf8::is_valid(*marker)) return false;
  return ascii_iequal(text::trim(*marker), text::trim(*sha256));
}

}  // namespace fetch

namespace engine {

namespace {

// The path paths::download_path gives, without creating its folder: a
// question about sources (the boot, a listing) must not make folders, least
// of all the system's models folder when the installer runs as root. A model
// file's ".installer" folder that does not exist yet holds no copy, so the
// cache is looked at instead.
std::optional<fs::path> download_path_if_any(std::string_view channel, const Artifact& artifact,
                                             const Dirs& dirs) {
  const paths::DownloadPlaces places = paths::download_places(channel, artifact, dirs);
  if (places.beside) {
    std::error_code ec;
    // is_directory with an error code answers false on failure, so an unreadable folder falls back
    // to the cache path.
    if (fs::is_directory(places.beside->parent_path(), ec)) return *places.beside;
  }
  // A refused file name or channel leaves no local path at all, so the artifact cannot count as
  // Cached.
  if (!places.cache) return std::nullopt;
  return *places.cache;
}

}  // namespace

ArtifactSource artifact_source(const Payload& payload, const Manifest& manifest,
                               const Artifact& artifact, const Dirs& dirs) {
  const bool plain_file = paths::is_plain_component(artifact.file);

  // The plain-component test keeps a name such as "../x" from ever being joined under the
  // destination folder.
  if (artifact.method == "store" && plain_file) {
    const fs::path placed =
        fs::path(paths::expand_placeholders(dest_or_models(artifact), dirs)) / artifact.file;
    // With no listed size, any readable file counts, even an empty one.
    if (const auto length = length_on_disk(placed);
        length && (!artifact.size || *length == *artifact.size)) {
      return ArtifactSource{ArtifactSource::Installed{placed}};
    }
  }

  // The payload is looked up by the artifact name as written, whether or not it is a plain
  // component.
  if (payload::lookup(payload, artifact.file)) return ArtifactSource{ArtifactSource::Bundled{}};

  if (auto cached = download_path_if_any(manifest.platform.channel, artifact, dirs);
      cached && fetch::cache_valid(*cached, artifact.size, artifact.sha256)) {
    return ArtifactSource{ArtifactSource::Cached{*cached}};
  }

  ArtifactSource::Remote remote;
  // An explicit URL replaces the feed copy rather than adding to it; for example, a file "a
  // b.gguf" on the feed appears as "a%20b.gguf".
  if (artifact.url && !artifact.url->empty()) {
    remote.urls.push_back(*artifact.url);
  } else {
    remote.urls.push_back(paths::feed_base(manifest.remote.base) + manifest.platform.channel + "/" +
                          paths::percent_encode(artifact.file));
  }
  // Empty mirrors are skipped, and duplicates are kept in manifest order.
  for (const auto& mirror : artifact.mirrors) {
    if (!mirror.empty()) remote.urls.push_back(mirror);
  }
  return ArtifactSource{std::move(remote)};
}

std::vector<Artifact> pick_artifacts(const Payload& payload, const Manifest& manifest,
                                     const Component& component, const Dirs& dirs) {
  // Any `pick` value other than "first" returns every artifact without checking any sources.
  if (component.pick != "first") return component.artifacts;
  if (component.artifacts.empty()) return {};
  for (const auto& artifact : component.artifacts) {
    // Each artifact's source is worked out in turn, with file checks each time, and the first one
    // that is not Remote wins.
    if (!artifact_source(payload, manifest, artifact, dirs).is_remote()) return {artifact};
  }
  return {component.artifacts.front()};
}

}  // namespace engine
}  // namespace veltrane::installer
