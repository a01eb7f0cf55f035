#pragma once
// The plan of one artifact job: how its file is had, where the bytes come
// from, where the file ready for installation will be, whether the install
// may move it, and the rule the file is held to. The job's task works it out
// once, when it starts, from the job's source (classified when the job was
// created) and the engine's folders; then it runs the plan, and no step asks
// those questions again.
//
// Working out a plan only joins paths: it reads no file, makes no folder and
// never fails. A name that may not be joined into a local path is kept as the
// refusal text, which the step that needs the path reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/fetch/sources.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/machine/payload.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer::engine {

struct ArtifactPlan {
  enum class Take : std::uint8_t {
    in_place,  // already at its destination: taken as it is
    cached,    // a verified copy in the download cache: taken as it is
    bundled,   // in the payload: its directory's file, or unpacked from the executable
    download,  // from the network
  };
  enum class Check : std::uint8_t {
    none,     // no SHA-256 to hold it to (or none asked: in place, in the payload)
    sha256,   // the manifest's SHA-256: checked after the download, or by the
              // cached copy's ".ok" marker when its source was classified
    refused,  // a program package without one: never taken from the network
              // or the cache
  };

  Take take = Take::download;
  // Where the bytes come from: the file (in place, cached), the payload's
  // directory or executable with, for the latter, the entry to unpack
  // (bundled), the addresses in the order to try (download).
  std::filesystem::path from;
  std::optional<OverlayEntry> entry;
  std::vector<std::string> urls;
  // Where the file ready for installation will be: `from` (in place,
  // cached), the payload directory's file or the unpacked copy (bundled), the
  // download path in the cache (download); or the refusal of a name.
  Result<std::filesystem::path> to = std::filesystem::path();
  // A model file's download goes beside its final place instead, when that
  // folder is there or can be made (paths::make_download_place).
  std::optional<std::filesystem::path> beside;
  // The install may move the file into place (a copy of our own) rather than
  // copy it.
  bool movable = false;
  std::optional<std::uint64_t> size;    // the manifest's
  Check check = Check::none;
  std::optional<std::string> sha256;    // the manifest's, for Check::sha256
};

// The plan of `artifact`, whose source is `source`, with the engine's
// payload, platform channel and folders.
ArtifactPlan plan_artifact(const ArtifactSource& source, const Artifact& artifact,
                           const Payload& payload, std::string_view channel, const Dirs& dirs);

}  // namespace veltrane::installer::engine
