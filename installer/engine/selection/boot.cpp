/*
 * Builds the installer's boot reply. probe_and_load starts fetch_live_manifest on its own thread,
 * probes the machine meanwhile, then collects both, logging and swallowing std::exception
 * failures. build_boot_info adopts an accepted live manifest into engine.manifest and engine.dirs.
 * It re-measures disk space if the models folder moved, then stores the profile. It then walks the
 * components twice: first gathering each artifact's source and known size into Facts and queueing
 * HEAD probes for unknown sizes, then, after every probe has answered, adding the probed lengths
 * and choosing recommendations. The live manifest must be set before m and d are read.
 */
#include "veltrane/installer/selection/boot.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <set>
#include <vector>

#include "veltrane/installer/core/engine_messages.hpp"
#include "veltrane/common/log.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/installer/machine/dirs.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"
#include "veltrane/installer/machine/payload.hpp"
#include "veltrane/installer/fetch/sources.hpp"

namespace veltrane::installer::engine {

namespace mf = ::veltrane::installer::manifest;
namespace msg = engine_messages;

namespace {

// Each size probe gives every URL this long to answer a HEAD request.
constexpr std::chrono::milliseconds kSizeProbeLimit{1500};
// The feed's answer for the live manifest comes within remote.timeoutMs;
// a value too large for the clock is held at a day.
constexpr std::uint64_t kMaxFeedTimeoutMs = 24ull * 3600 * 1000;

// Fills each absent probe with the real one, so a test may replace one probe and keep the other;
// applying it twice changes nothing.
BootProbes with_defaults(const BootProbes& given) {
  BootProbes probes = given;
  if (!probes.machine) {
    probes.machine = [](const std::string& models) { return probe::probe_machine(models); };
  }
  if (!probes.disk) {
    probes.disk = [](const std::string& folder) { return probe::disk_for_path(folder); };
  }
  return probes;
}

// With an Apple chip or a DGX, memory is shared and 70 % of RAM counts (128 GB gives 89.6).
// Otherwise the largest single GPU's memory is used, plus 0.3, ignoring GPUs of unknown memory;
// with no GPU the result is 0.3.
double usable_vram(const Profile& profile) {
  if (profile.apple_gen || profile.is_dgx) return 0.7 * profile.ram_gb;
  double largest = 0;
  for (const auto& gpu : profile.gpus) {
    if (gpu.vram_gb) largest = std::max(largest, *gpu.vram_gb);
  }
  return largest + 0.3;
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// The facts of one component, before its size probes have answered.
struct Facts {
  // The component's reply entry; the first pass fills it, and the final pass adds download,
  // bundled and recommended.
  json object;
  // Byte totals of artifacts to fetch and of artifacts shipped in the payload; probed lengths are
  // added to download later.
  std::uint64_t download = 0;
  std::uint64_t bundled = 0;
  bool fits = false;
};

// One remote artifact of unknown size: its component's index, so the probed length lands on the
// right Facts, and the URLs to try.
struct SizeProbe {
  std::size_t component;  // index into the facts
  std::vector<std::string> urls;
};

}  // namespace

std::optional<Manifest> fetch_live_manifest(const Engine& engine) {
  // Presence alone counts, so even an empty value skips the fetch.
  if (std::getenv("VELTRANE_OFFLINE") != nullptr) return std::nullopt;
  if (!engine.client) return std::nullopt;

  const Manifest current = manifest(engine);
  // No answer can arrive within a limit of 0 ms (and the transfer library
  // would read 0 as "no limit" and let the first screen wait).
  if (current.remote.timeout_ms == 0) return std::nullopt;
  // Built from feed_base's result, then "{channel}/{manifest}"; with channel "stable" and manifest
  // "m.json" it ends in "stable/m.json".
  const std::string url = paths::feed_base(current.remote.base) + current.platform.channel + "/" +
                          current.remote.manifest;
  // Clamped so a huge remote.timeout_ms cannot overflow the duration; 10^15 ms becomes 86,400,000.
  const auto timeout =
      std::chrono::milliseconds(std::min<std::uint64_t>(current.remote.timeout_ms, kMaxFeedTimeoutMs));

  auto answer = engine.client->get(url, timeout, kMaxLiveManifestBytes);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto live = mf::parse_manifest(answer->body);
  if (!live) return std::nullopt;
  // A copy for another platform or schema would be misread by the rest of the engine, so only a
  // same-edition copy is adopted.
  if (live->platform.id != current.platform.id || live->schema != current.schema) return std::nullopt;
  return std::move(*live);
}

ProbeAndLoad probe_and_load(const Engine& engine, const BootProbes& given) {
  const BootProbes probes = with_defaults(given);
  // Started before the probe so the feed is asked meanwhile; std::async's future waits in its
  // destructor, so engine is never used after return.
  auto live = std::async(std::launch::async, [&engine] { return fetch_live_manifest(engine); });

  ProbeAndLoad out;
  // Remembers which folder the probe measured, so build_boot_info can tell whether a live manifest
  // moved it.
  out.probed_models = dirs(engine).models;
  try {
    out.profile = probes.machine(out.probed_models);
  } catch (const std::exception& e) {
    log_error("installer", std::string("machine probe failed: ") + e.what());
  }
  try {
    out.live = live.get();
  } catch (const std::exception& e) {
    log_error("installer", std::string("live manifest fetch failed: ") + e.what());
  }
  return out;
}

bool component_fits(const Component& component, const Profile& profile) {
  // The 0.5 GB slack lets a machine reporting 31.6 GB meet a minimum of 32; 31.4 does not.
  const bool memory = !component.min_ram_gb || profile.ram_gb + 0.5 >= *component.min_ram_gb;
  const bool video = !component.min_vram_gb || usable_vram(profile) >= *component.min_vram_gb;
  return memory && video;
}

json eligibility(const Requirements& req, const Profile& profile) {
  json issues = json::array();
  json suggest = nullptr;

  // Generation bounds are checked only on an Apple machine and are ignored elsewhere.
  if (profile.apple_gen) {
    const std::uint32_t gen = *profile.apple_gen;
    if ((req.apple_gen_min && gen < *req.apple_gen_min) ||
        (req.apple_gen_max && gen > *req.apple_gen_max)) {
      issues.push_back(msg::other_apple_chip(profile.apple_chip.value_or("")));
      suggest = optional_text(req.otherwise_suggest);
    }
  }
  if (req.gpu && *req.gpu == "nvidia") {
    // A GPU counts as NVIDIA when its name contains "nvidia" in any case, or "GB10" exactly.
    const bool found = std::any_of(profile.gpus.begin(), profile.gpus.end(), [](const Gpu& gpu) {
      return text::contains(text::ascii_lower(gpu.name), "nvidia") ||
             text::contains(gpu.name, "GB10");
    });
    if (!found) issues.push_back(std::string(msg::kNoNvidiaGpu));
  }
  // The same 0.5 GB slack as component_fits, so the edition and its components judge memory alike.
  if (req.min_ram_gb && profile.ram_gb + 0.5 < *req.min_ram_gb) {
    issues.push_back(msg::too_little_memory(profile.ram_gb, *req.min_ram_gb));
  }

  json out = json::object();
  out["ok"] = issues.empty();
  out["issues"] = std::move(issues);
  out["suggest"] = std::move(suggest);
  return out;
}

json build_boot_info(Engine& engine, const BootProbes& given) {
  const BootProbes probes = with_defaults(given);
  ProbeAndLoad loaded = probe_and_load(engine, probes);

  if (loaded.live) {
    log(engine, "info", std::nullopt, msg::using_live_manifest(loaded.live->release));
    // Copied before the manifest is moved into engine.manifest, after which loaded.live holds
    // nothing usable.
    const auto locations = loaded.live->locations;
    engine.manifest.set(std::move(*loaded.live));
    Dirs updated = paths::resolve_models_dir(locations, dirs(engine));
    engine.dirs.set(std::move(updated));
  }
  // Read after the adoption above, so m and d are the live ones when a copy was taken.
  const Manifest m = manifest(engine);
  const Dirs d = dirs(engine);

  // The machine was probed on the built-in models folder while the feed was
  // asked; the free space shown is that of the folder the models go to.
  if (d.models != loaded.probed_models) {
    // Only when the folder changed; otherwise the probe's figures already describe d.models.
    const probe::DiskSpace space = probes.disk(d.models);
    loaded.profile.disk_free_gb = space.free_gb;
    loaded.profile.disk_total_gb = space.total_gb;
  }
  engine.profile.set(loaded.profile);
  const Profile& profile = loaded.profile;

  std::vector<Facts> facts;
  std::vector<SizeProbe> size_probes;
  facts.reserve(m.components.size());
  for (const Component& c : m.components) {
    Facts f;
    json sources = json::array();
    bool installed = true;
    for (const Artifact& a : pick_artifacts(engine.payload, m, c, d)) {
      const ArtifactSource source = artifact_source(engine.payload, m, a, d);
      std::optional<std::uint64_t> known = a.size;
      // A size in the manifest wins; otherwise the payload index may know the file.
      if (!known) known = payload::lookup(engine.payload, a.file);

      // A bundled artifact of unknown size adds nothing; only remote ones are ever probed.
      if (std::holds_alternative<ArtifactSource::Bundled>(source.value)) {
        if (known) f.bundled += *known;
      } else if (const auto* remote = std::get_if<ArtifactSource::Remote>(&source.value)) {
        if (known) {
          f.download += *known;
        } else if (a.approx_size) {
          f.download += *a.approx_size;
        } else {
          // facts.size() is the index this component's Facts receives when pushed below.
          size_probes.push_back({facts.size(), remote->urls});
        }
      }
      // installed stays true only if every artifact is installed, so a component with no artifacts
      // counts as installed.
      if (!std::holds_alternative<ArtifactSource::Installed>(source.value)) installed = false;

      json entry = json::object();
      entry["file"] = a.file;
      entry["label"] = optional_text(a.label);
      entry["source"] = std::string(source.name());
      if (known) {
        entry["size"] = *known;
      } else if (a.approx_size) {
        entry["size"] = *a.approx_size;
      } else {
        entry["size"] = nullptr;
      }
      sources.push_back(std::move(entry));
    }
    f.fits = component_fits(c, profile);
    f.object = json::object();
    f.object["id"] = c.id;
    f.object["sources"] = std::move(sources);
    f.object["fits"] = f.fits;
    f.object["installed"] = installed;
    facts.push_back(std::move(f));
  }

  // The size probes all run at once; each answers within 1.5 s per URL.
  std::vector<std::future<std::uint64_t>> sizes;
  sizes.reserve(size_probes.size());
  for (const auto& sp : size_probes) {
    // Each probe runs on its own thread; no client, no reachable URL or no reported length all
    // give 0.
    sizes.push_back(std::async(std::launch::async, [&engine, urls = sp.urls]() -> std::uint64_t {
      if (!engine.client) return 0;
      auto found = fetch::first_reachable(*engine.client, urls, kSizeProbeLimit);
      if (!found || !found->length) return 0;
      return *found->length;
    }));
  }
  // The probes run in parallel, so the total wait is about that of the slowest one.
  for (std::size_t i = 0; i < size_probes.size(); ++i) {
    std::uint64_t size = 0;
    try {
      size = sizes[i].get();
    } catch (const std::exception& e) {
      log_error("installer", std::string("size probe failed: ") + e.what());
    }
    Facts& f = facts[size_probes[i].component];
    f.download += size;
    // A result of 0 marks the component sizeUnknown, and its download total lacks that artifact.
    if (size == 0) f.object["sizeUnknown"] = true;
  }

  // Within a group, only the first default component in manifest order that fits is recommended; a
  // later one that fits is not.
  std::set<std::string> taken_groups;
  json components = json::array();
  for (std::size_t i = 0; i < m.components.size(); ++i) {
    const Component& c = m.components[i];
    Facts& f = facts[i];
    bool recommended = false;
    if (c.group) {
      if (c.default_ && f.fits && !taken_groups.count(*c.group)) {
        recommended = true;
        taken_groups.insert(*c.group);
      }
    } else {
      // A required ungrouped component is recommended even when it does not fit.
      recommended = c.required || (c.default_ && f.fits);
    }
    f.object["download"] = f.download;
    f.object["bundled"] = f.bundled;
    f.object["recommended"] = recommended;
    components.push_back(std::move(f.object));
  }

  const std::optional<double> cache_free = probes.disk(d.cache).free_gb;

  json out = json::object();
  out["manifest"] = m.to_json();
  out["profile"] = to_json(profile);
  out["dirs"] = to_json(d);
  out["components"] = std::move(components);
  // An overlay payload is described by its location and its index's entry count; otherwise only by
  // its location.
  out["payload"] = engine.payload.is_overlay()
                       ? msg::embedded_payload(engine.payload.location(), engine.payload.index().size())
                       : engine.payload.location();
  out["cacheFreeGb"] = cache_free ? json(*cache_free) : json(nullptr);
  out["eligibility"] = eligibility(m.requirements, profile);
  // Presence only, as with VELTRANE_OFFLINE.
  out["autoplay"] = std::getenv("VELTRANE_AUTOPLAY") != nullptr;
  out["platformId"] = std::string(kPlatformId);
  out["version"] = std::string(kInstallerVersion);
  return out;
}

}  // namespace veltrane::installer::engine
