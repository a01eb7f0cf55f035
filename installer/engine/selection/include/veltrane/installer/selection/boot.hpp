#pragma once
// The engine's boot: probe the machine while fetching a live copy of the
// manifest from the installer feed, adopt that copy when it is for the same
// edition, and answer the front end with everything its first screen needs
// (the boot reply): the manifest in force, the machine profile, the folders,
// per-component sizes, sources, fit and recommendation, the edition's
// eligibility on this machine, and a few constants.
//
// The boot never fails: an unreachable feed, an unreadable or foreign live
// manifest, sizes that cannot be learned and missing machine facts all fall
// back to the built-in values, null or "unknown".
//
// Threads: blocking; run it on a worker thread. The live fetch and the size
// probes run on threads of their own meanwhile; no engine lock is held across
// any of these waits.
#include <functional>
#include <optional>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/manifest/manifest.hpp"
#include "veltrane/installer/machine/probe.hpp"

namespace veltrane::installer::engine {

// The installer's own platform id and version, as the boot reply states them.
inline constexpr std::string_view kPlatformId = "dgx";
inline constexpr std::string_view kInstallerVersion = "1.0.1";

// The machine facts the boot reads. The defaults probe this machine; tests
// give fixed facts.
struct BootProbes {
  // The machine profile; the argument is the models folder.
  std::function<Profile(const std::string& models)> machine;
  // Free and total space in GB of the file system holding a folder (its
  // nearest existing ancestor); either absent when unknown.
  std::function<probe::DiskSpace(const std::string& folder)> disk;
};

// The largest live manifest the boot reads: far above any real one (the
// built-in manifest is a few KiB). A larger answer is not read further and
// is refused like any other unusable answer.
inline constexpr std::size_t kMaxLiveManifestBytes = 8u << 20;

// The live manifest from the feed, or nothing: skipped when VELTRANE_OFFLINE
// is set (the empty text included); otherwise one GET of
// {feed base}{channel}/{remote.manifest} within remote.timeoutMs, taken only
// on a 2xx answer of at most kMaxLiveManifestBytes whose body reads as a
// manifest with the same `schema` and `platform.id` as the manifest in
// force. Refusals are silent.
std::optional<Manifest> fetch_live_manifest(const Engine& engine);

struct ProbeAndLoad {
  std::optional<Manifest> live;
  Profile profile;
  std::string probed_models;  // the models folder whose space the profile measured
};

// The machine probe and the live fetch, at the same time.
ProbeAndLoad probe_and_load(const Engine& engine, const BootProbes& probes = {});

// The boot: adopts a live manifest (logging "Using live manifest {release}
// from the Veltrane installer feed" and re-applying its models location),
// stores the profile, and answers the boot reply. The profile's disk figures
// are those of the models folder in force: a live manifest that names
// another folder than the one the machine probe measured has that folder
// measured.
json build_boot_info(Engine& engine, const BootProbes& probes = {});

// The eligibility object of the boot reply: ok, issues, suggest.
json eligibility(const Requirements& requirements, const Profile& profile);

// Whether a component fits the machine: memory + 0.5 >= minRamGb, and the
// usable video memory (0.7 x memory on a machine with shared memory, an Apple
// chip or a DGX; else the largest GPU memory + 0.3) >= minVramGb.
bool component_fits(const Component& component, const Profile& profile);

}  // namespace veltrane::installer::engine
