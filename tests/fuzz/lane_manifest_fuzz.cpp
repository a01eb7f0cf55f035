// The lane manifest reader and its rules on any text:
// - a text that reads passes the rules (the reader checks them), and reading
//   is a pure function (the same text reads to the same document);
// - a document that reads writes back to TOML (every field, set or not, as
//   its own key) that reads to the same document;
// - the id slug of any text is lower-case letters, digits and single inner
//   hyphens, never longer than the text, and the same when made again.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "fuzz_check.hpp"
#include "veltrane/core/manifest.hpp"

namespace manifest = veltrane::core::manifest;

namespace {

toml::array strings(const std::vector<std::string>& values) {
  toml::array out;
  for (const std::string& v : values) out.push_back(v);
  return out;
}

template <class T>
void put(toml::table& t, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    t.insert(key, static_cast<std::int64_t>(*value));
  } else {
    t.insert(key, *value);
  }
}

std::string write(const manifest::LanesFile& file) {
  toml::table doc;
  toml::table defaults;
  defaults.insert("backend", file.defaults.backend);
  defaults.insert("ubatch", static_cast<std::int64_t>(file.defaults.ubatch));
  defaults.insert("batch", static_cast<std::int64_t>(file.defaults.batch));
  defaults.insert("flags", strings(file.defaults.flags));
  doc.insert("defaults", std::move(defaults));
  toml::array lanes;
  for (const manifest::LaneSpec& l : file.lane) {
    toml::table t;
    t.insert("id", l.id);
    t.insert("model", l.model);
    put(t, "provider", l.provider);
    t.insert("port", static_cast<std::int64_t>(l.port));
    t.insert("ctx_per_slot", static_cast<std::int64_t>(l.ctx_per_slot));
    t.insert("parallel", static_cast<std::int64_t>(l.parallel));
    put(t, "ubatch", l.ubatch);
    put(t, "batch", l.batch);
    put(t, "backend", l.backend);
    t.insert("autostart", l.autostart);
    t.insert("extra_flags", strings(l.extra_flags));
    put(t, "footprint_mb", l.footprint_mb);
    t.insert("aliases", strings(l.aliases));
    put(t, "active_gb", l.active_gb);
    put(t, "races", l.races);
    put(t, "family", l.family);
    put(t, "distilled_from", l.distilled_from);
    t.insert("tools", strings(l.tools));
    put(t, "role", l.role);
    put(t, "runtime", l.runtime);
    put(t, "autopilot", l.autopilot);
    lanes.push_back(std::move(t));
  }
  if (!lanes.empty()) doc.insert("lane", std::move(lanes));
  toml::array engines;
  for (const manifest::MediaEngineSpec& e : file.engine) {
    toml::table t;
    t.insert("id", e.id);
    t.insert("runtime", e.runtime);
    put(t, "display_name", e.display_name);
    t.insert("reserve_mb", static_cast<std::int64_t>(e.reserve_mb));
    t.insert("lifecycle", e.lifecycle);
    t.insert("reach", e.reach);
    t.insert("cancel_supported", e.cancel_supported);
    t.insert("pause_supported", e.pause_supported);
    engines.push_back(std::move(t));
  }
  if (!engines.empty()) doc.insert("engine", std::move(engines));
  std::ostringstream os;
  os << doc;
  return os.str();
}

// NaN is never equal to itself; the fields are compared with it set aside.
manifest::LanesFile comparable(manifest::LanesFile file) {
  for (auto& lane : file.lane) {
    if (lane.active_gb && std::isnan(*lane.active_gb)) lane.active_gb = -12345.0;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string slug = manifest::normalize_id(text);
  FUZZ_CHECK(slug.size() <= text.size());
  FUZZ_CHECK(slug.empty() || (slug.front() != '-' && slug.back() != '-'));
  FUZZ_CHECK(slug.find("--") == std::string::npos);
  for (const char c : slug) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  FUZZ_CHECK(manifest::normalize_id(slug) == slug);

  auto file = manifest::parse_lanes(text);
  auto again = manifest::parse_lanes(text);
  FUZZ_CHECK(file.has_value() == again.has_value());
  if (!file) {
    FUZZ_CHECK(file.error() == again.error());
    FUZZ_CHECK(file.error().kind() != manifest::ManifestError::Kind::Io);
    return 0;
  }
  FUZZ_CHECK(comparable(*file) == comparable(*again));
  FUZZ_CHECK(manifest::validate_lanes(*file).has_value());

  const std::string written = write(*file);
  auto reread = manifest::parse_lanes(written);
  if (!reread) std::fprintf(stderr, "written:\n%s\nerror: %s\n", written.c_str(), reread.error().to_string().c_str());
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(comparable(*reread) == comparable(*file));
  return 0;
}
