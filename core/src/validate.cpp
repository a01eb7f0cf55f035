// The rules a lane manifest must satisfy beyond reading, and the id slugger.
//
// The messages below reach the user whenever an edited lanes.toml is
// refused; this file is the only place that spells them.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "veltrane/common/text.hpp"
#include "veltrane/core/manifest.hpp"

namespace veltrane::core::manifest {
namespace {

// Both lists are shown to the user in this order.
constexpr std::string_view kCloudProviders[] = {
    "openai", "anthropic", "google", "openrouter", "opencode-go", "xai", "nvidia"};
// Engine runtimes must match exactly: unlike cloud providers, they are not trimmed first.
constexpr std::string_view kEngineRuntimes[] = {
    "null-engine", "sd-server", "ace-server", "whisper-server",
    "llama-tts",   "kokoro",    "veltrane-meshd"};

// The messages below write the limit as "1-40", so changing this value also means changing those
// texts.
constexpr std::size_t kMaxIdBytes = 40;

// A linear search using exact, case-sensitive comparison.
template <std::size_t N>
bool one_of(const std::string_view (&set)[N], std::string_view value) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

// Joins the items with ", " in array order, for example "openai, anthropic, ...". In this file it
// is used only in the unknown-provider and unknown-runtime messages.
template <std::size_t N>
std::string joined(const std::string_view (&set)[N]) {
  std::string out;
  for (std::string_view item : set) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// 1 to 40 bytes of a-z, 0-9, '_' and '-'. ASCII only, so bytes and
// characters coincide, and no id can contain the ':' of "engine:".
bool is_valid_id(std::string_view id) {
  // "My-Lane" fails on the 'M'; a 41-byte id fails on its length alone.
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Any ".." substring counts, so a name like "a..b.gguf" is also refused.
bool is_plain_filename(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// --- Messages ----------------------------------------------------------------

std::string lane_id_empty() { return "lane id empty"; }

std::string lane_id_bad(std::string_view id) {
  return "lane id '" + std::string(id) + "' must be 1-40 chars of [a-z0-9_-]";
}

std::string lane_model_empty(std::string_view id) {
  return "lane " + std::string(id) + ": model empty";
}

std::string lane_unknown_provider(std::string_view id, std::string_view provider) {
  return "lane " + std::string(id) + ": unknown provider '" + std::string(provider) +
         "' (known: " + joined(kCloudProviders) + ")";
}

std::string cloud_lane_port(std::string_view id, std::uint16_t port) {
  return "lane " + std::string(id) + ": cloud lanes own no port (found " + std::to_string(port) +
         ")";
}

std::string cloud_lane_flags(std::string_view id) {
  return "lane " + std::string(id) +
         ": extra_flags are llama-server argv — a cloud lane spawns nothing";
}

std::string lane_model_path(std::string_view id) {
  return "lane " + std::string(id) + ": model path must be a plain filename";
}

std::string lane_slots(std::string_view id) {
  return "lane " + std::string(id) + ": parallel and ctx_per_slot must be > 0";
}

std::string lane_port_low(std::string_view id, std::uint16_t port) {
  return "lane " + std::string(id) + ": port " + std::to_string(port) + " below 1024";
}

std::string duplicate_port(std::uint16_t port) {
  return "duplicate lane port " + std::to_string(port);
}

std::string duplicate_lane_id(std::string_view id) {
  return "duplicate lane id " + std::string(id);
}

std::string engine_id_bad(std::string_view id) {
  return "engine id '" + std::string(id) + "' must be 1-40 chars of [a-z0-9_-]";
}

std::string engine_id_collides(std::string_view id) {
  return "engine id '" + std::string(id) + "' collides with another engine or lane";
}

std::string engine_unknown_runtime(std::string_view id, std::string_view runtime) {
  return "engine " + std::string(id) + ": unknown runtime '" + std::string(runtime) +
         "' (known: " + joined(kEngineRuntimes) + ")";
}

std::string engine_bad_lifecycle(std::string_view id, std::string_view lifecycle) {
  return "engine " + std::string(id) + ": lifecycle '" + std::string(lifecycle) +
         "' must be one of per-step, pinned";
}

std::string engine_bad_reach(std::string_view id, std::string_view reach) {
  return "engine " + std::string(id) + ": reach '" + std::string(reach) +
         "' — media engines are local-only in v1 (ENG-012)";
}

std::string engine_no_reserve(std::string_view id) {
  return "engine " + std::string(id) + ": reserve_mb must be > 0 — a media engine holds a real lease";
}

// Every failed rule returns through this wrapper, so the first broken rule ends validation.
Unexpected<ManifestError> refuse(std::string message) {
  return Unexpected<ManifestError>(ManifestError::invalid(std::move(message)));
}

}  // namespace

// Lanes are checked in file order before any engine, and only the first problem is reported, so
// the user fixes one error at a time.
Result<void, ManifestError> validate_lanes(const LanesFile& file) {
  // Lanes enter as their id, engines as "engine:" + id; one set holds both.
  std::unordered_set<std::string> ids;
  // Holds only the ports of local lanes; cloud lanes must have port 0 and are never recorded here.
  std::unordered_set<std::uint16_t> ports;

  for (const LaneSpec& lane : file.lane) {
    if (lane.id.empty()) return refuse(lane_id_empty());
    if (!is_valid_id(lane.id)) return refuse(lane_id_bad(lane.id));
    if (lane.model.empty()) return refuse(lane_model_empty(lane.id));

    // Cloud lanes skip the filename, slot and port-range checks that local lanes must pass.
    if (is_cloud_lane(lane)) {
      // A cloud lane runs no local server: no port to own, no argv to pass.
      const std::string_view provider = text::trim(*lane.provider);
      if (!one_of(kCloudProviders, provider)) {
        return refuse(lane_unknown_provider(lane.id, provider));
      }
      if (lane.port != 0) return refuse(cloud_lane_port(lane.id, lane.port));
      if (!lane.extra_flags.empty()) return refuse(cloud_lane_flags(lane.id));
    } else {
      if (!is_plain_filename(lane.model)) return refuse(lane_model_path(lane.id));
      if (lane.parallel == 0 || lane.ctx_per_slot == 0) return refuse(lane_slots(lane.id));
      // A local lane with port 0 is refused here as below 1024.
      if (lane.port < 1024) return refuse(lane_port_low(lane.id, lane.port));
      // insert reports false for a port that is already taken, which makes the duplicate check and
      // the recording a single step.
      if (!ports.insert(lane.port).second) return refuse(duplicate_port(lane.port));
    }

    // Id uniqueness is checked after the per-kind rules, so a duplicate id that also has a bad
    // port is reported for its port.
    if (!ids.insert(lane.id).second) return refuse(duplicate_lane_id(lane.id));
  }

  for (const MediaEngineSpec& engine : file.engine) {
    // An empty engine id fails here, with the bad-id message; engines have no separate empty-id
    // message.
    if (!is_valid_id(engine.id)) return refuse(engine_id_bad(engine.id));
    // Because of the "engine:" prefix, two engines with the same id collide here. Since ids cannot
    // contain ':', no lane id can ever equal a prefixed entry.
    if (!ids.insert("engine:" + engine.id).second) return refuse(engine_id_collides(engine.id));
    // Engine entries are stored with the prefix, so this lookup can only find a lane with the same
    // bare id, such as a lane "whisper" and an engine "whisper".
    if (ids.contains(engine.id)) return refuse(engine_id_collides(engine.id));
    if (!one_of(kEngineRuntimes, engine.runtime)) {
      return refuse(engine_unknown_runtime(engine.id, engine.runtime));
    }
    // Only the exact, lower-case spellings are accepted.
    if (engine.lifecycle != "per-step" && engine.lifecycle != "pinned") {
      return refuse(engine_bad_lifecycle(engine.id, engine.lifecycle));
    }
    if (engine.reach != "local-only") return refuse(engine_bad_reach(engine.id, engine.reach));
    if (engine.reserve_mb == 0) return refuse(engine_no_reserve(engine.id));
  }

  return {};
}

// Examples: "Flux.1 Dev" becomes "flux-1-dev", and "  --Abc__" becomes "abc". Empty input, or
// input made only of separators, gives an empty string.
std::string normalize_id(std::string_view text) {
  // Working byte by byte gives the same result as working by character:
  // every byte of a multi-byte character or of an invalid sequence is a
  // separator, and a run of separators writes one hyphen anyway.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  // At most one trailing hyphen can exist because runs collapse, so a single pop removes it.
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace veltrane::core::manifest
