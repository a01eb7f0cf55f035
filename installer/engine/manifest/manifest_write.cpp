// Writing a manifest as a generic JSON value: every field of every record,
// defaults filled in, absent optionals as null.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {

namespace {

json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json optional(const std::optional<double>& value) {
  return value ? number(*value) : json(nullptr);
}

template <class T>
json optional(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json strings(const std::vector<std::string>& values) {
  json out = json::array();
  for (const std::string& v : values) out.push_back(v);
  return out;
}

template <class T, class Write>
json list(const std::vector<T>& items, Write write) {
  json out = json::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

json write_platform(const Platform& p) {
  return {
      {"id", p.id},           {"name", p.name},          {"edition", p.edition},
      {"os", p.os},           {"arch", strings(p.arch)}, {"channel", p.channel},
  };
}

json write_remote(const Remote& r) {
  return {{"base", r.base}, {"manifest", r.manifest}, {"timeoutMs", r.timeout_ms}};
}

json write_requirements(const Requirements& r) {
  return {
      {"minRamGb", optional(r.min_ram_gb)},
      {"recommendedRamGb", optional(r.recommended_ram_gb)},
      {"minDiskGb", optional(r.min_disk_gb)},
      {"appleGenMin", optional(r.apple_gen_min)},
      {"appleGenMax", optional(r.apple_gen_max)},
      {"gpu", optional(r.gpu)},
      {"otherwiseSuggest", optional(r.otherwise_suggest)},
  };
}

json write_artifact(const Artifact& a) {
  return {
      {"file", a.file},
      {"url", optional(a.url)},
      {"mirrors", strings(a.mirrors)},
      {"sha256", optional(a.sha256)},
      {"size", optional(a.size)},
      {"approxSize", optional(a.approx_size)},
      {"method", a.method},
      {"dest", optional(a.dest)},
      {"args", strings(a.args)},
      {"owner", optional(a.owner)},
      {"label", optional(a.label)},
  };
}

json write_post_step(const PostStep& s) {
  json write_json = nullptr;
  if (s.write_json) write_json = {{"path", s.write_json->path}, {"merge", s.write_json->merge}};
  return {
      {"label", s.label},
      {"os", optional(s.os)},
      {"run", strings(s.run)},
      {"elevated", s.elevated},
      {"health", optional(s.health)},
      {"timeoutSec", optional(s.timeout_sec)},
      {"writeJson", write_json},
      {"optional", s.optional},
  };
}

json write_component(const Component& c) {
  return {
      {"id", c.id},
      {"name", c.name},
      {"tagline", c.tagline},
      {"description", c.description},
      {"kind", c.kind},
      {"required", c.required},
      {"default", c.default_},
      {"background", c.background},
      {"prefetch", c.prefetch},
      {"priority", c.priority},
      {"requires", strings(c.requires_)},
      {"minRamGb", optional(c.min_ram_gb)},
      {"minVramGb", optional(c.min_vram_gb)},
      {"group", optional(c.group)},
      {"pick", c.pick},
      {"fallbackWith", optional(c.fallback_with)},
      {"artifacts", list(c.artifacts, write_artifact)},
      {"post", list(c.post, write_post_step)},
      {"ui", c.ui},
  };
}

json write_launch(const Launch& l) {
  return {
      {"label", l.label},          {"windows", strings(l.windows)}, {"macos", strings(l.macos)},
      {"linux", strings(l.linux)}, {"url", optional(l.url)},
  };
}

json write_key_store(const KeyStoreTarget& k) {
  return {
      {"format", k.format},
      {"dir", optional(k.dir)},
      {"elevated", k.elevated},
      {"owner", optional(k.owner)},
      {"optIn", k.opt_in},
      {"afterWrite", strings(k.after_write)},
      {"afterWriteElevated", k.after_write_elevated},
      {"label", optional(k.label)},
  };
}

json write_keys(const KeysConfig& k) {
  json providers = json::array();
  for (const json& p : k.providers) providers.push_back(p);
  return {{"providers", providers}, {"stores", list(k.stores, write_key_store)}};
}

json write_mission(const std::optional<MissionCfg>& m) {
  if (!m) return nullptr;
  return {
      {"api", optional(m->api)},           {"health", optional(m->health)},
      {"tokenFile", optional(m->token_file)}, {"window", optional(m->window)},
      {"file", optional(m->file)},
  };
}

}  // namespace

json Manifest::to_json() const {
  json locations_json = json::object();
  for (const auto& [key, value] : locations) locations_json[key] = value;
  return {
      {"schema", schema},
      {"release", release},
      {"platform", write_platform(platform)},
      {"brand", brand},
      {"remote", write_remote(remote)},
      {"requirements", write_requirements(requirements)},
      {"locations", locations_json},
      {"components", list(components, write_component)},
      {"launch", write_launch(launch)},
      {"keys", write_keys(keys)},
      {"mission", write_mission(mission)},
      {"engage", engage},
  };
}

}  // namespace veltrane::installer
