#pragma once
// The platform manifest: one JSON document (schema 1) that describes an
// edition of the system for one platform, with its installer feed, machine
// requirements, install locations, components and their artifacts, launch
// candidates, provider-key stores, first-mission settings and the page's texts.
//
// Each record below holds exactly the fields of the document, in document
// order. Member names are the document's keys in snake_case; the keys
// `default` and `requires` are C++ keywords, so their members are `default_`
// and `requires_`. Strings are held exactly as written: nothing is trimmed and
// no placeholder is expanded here (users expand at the moment of use). An
// empty optional and an empty string are different values.
//
// Reading, writing and copying are pure functions of their arguments: safe to
// call from any thread, concurrently.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

// GNU dialects of C++ predefine `linux` as a macro; here it is a field name.
#ifdef linux
#undef linux
#endif

namespace veltrane::installer {

// `platform`: the edition this manifest is for.
struct Platform {
  std::string id;                 // required; "dgx" for the built-in manifest
  std::string name;               // required
  std::string edition;            // "" when missing
  std::string os;                 // required: "linux", "macos", "windows" or "web"
  std::vector<std::string> arch;  // descriptive
  std::string channel;            // required; the edition's folder on the feed

  friend bool operator==(const Platform&, const Platform&) = default;
};

// `remote`: the installer feed.
struct Remote {
  std::string base;                      // required
  std::string manifest = "manifest.json";
  std::uint64_t timeout_ms = 1500;       // `timeoutMs`

  friend bool operator==(const Remote&, const Remote&) = default;
};

// `requirements`: every field optional.
struct Requirements {
  std::optional<double> min_ram_gb;              // `minRamGb`
  std::optional<double> recommended_ram_gb;      // `recommendedRamGb`
  std::optional<double> min_disk_gb;             // `minDiskGb`
  std::optional<std::uint32_t> apple_gen_min;    // `appleGenMin`
  std::optional<std::uint32_t> apple_gen_max;    // `appleGenMax`
  std::optional<std::string> gpu;
  std::optional<std::string> otherwise_suggest;  // `otherwiseSuggest`

  friend bool operator==(const Requirements&, const Requirements&) = default;
};

// One entry of a component's `artifacts`.
struct Artifact {
  std::string file;  // required
  std::optional<std::string> url;
  std::vector<std::string> mirrors;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> approx_size;  // `approxSize`
  std::string method;                        // required
  std::optional<std::string> dest;
  std::vector<std::string> args;
  std::optional<std::string> owner;
  std::optional<std::string> label;

  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// `writeJson` of a post step.
struct WriteJson {
  std::string path;  // required
  json merge;        // required; null counts as present

  friend bool operator==(const WriteJson&, const WriteJson&) = default;
};

// One entry of a component's `post`.
struct PostStep {
  std::string label;  // required
  std::optional<std::string> os;
  std::vector<std::string> run;
  bool elevated = false;
  std::optional<std::string> health;
  std::optional<std::uint64_t> timeout_sec;  // `timeoutSec`; 30 at use when absent
  std::optional<WriteJson> write_json;       // `writeJson`
  bool optional = false;

  friend bool operator==(const PostStep&, const PostStep&) = default;
};

// One entry of `components`.
struct Component {
  std::string id;    // required
  std::string name;  // required
  std::string tagline;
  std::string description;
  std::string kind = "app";
  bool required = false;
  bool default_ = true;  // `default`
  bool background = false;
  bool prefetch = false;
  std::int32_t priority = 50;
  std::vector<std::string> requires_;  // `requires`
  std::optional<double> min_ram_gb;    // `minRamGb`
  std::optional<double> min_vram_gb;   // `minVramGb`
  std::optional<std::string> group;
  std::string pick = "all";
  std::optional<std::string> fallback_with;  // `fallbackWith`
  std::vector<Artifact> artifacts;           // required
  std::vector<PostStep> post;
  json ui;  // null when missing

  friend bool operator==(const Component&, const Component&) = default;
};

// `launch`: how the installed desktop application is started.
struct Launch {
  std::string label;
  std::vector<std::string> windows;
  std::vector<std::string> macos;
  std::vector<std::string> linux;
  std::optional<std::string> url;

  friend bool operator==(const Launch&, const Launch&) = default;
};

// One entry of the `stores` of `keys`.
struct KeyStoreTarget {
  std::string format;  // required
  std::optional<std::string> dir;
  bool elevated = false;
  std::optional<std::string> owner;
  bool opt_in = false;                   // `optIn`
  std::vector<std::string> after_write;  // `afterWrite`
  bool after_write_elevated = false;     // `afterWriteElevated`
  std::optional<std::string> label;

  friend bool operator==(const KeyStoreTarget&, const KeyStoreTarget&) = default;
};

// `keys`: the providers the page offers and where saved keys are written.
struct KeysConfig {
  std::vector<json> providers;  // passed through untouched
  std::vector<KeyStoreTarget> stores;

  friend bool operator==(const KeysConfig&, const KeysConfig&) = default;
};

// `mission`: first-mission settings; every field optional.
struct MissionCfg {
  std::optional<std::string> api;
  std::optional<std::string> health;
  std::optional<std::string> token_file;  // `tokenFile`
  std::optional<std::string> window;
  std::optional<std::string> file;

  friend bool operator==(const MissionCfg&, const MissionCfg&) = default;
};

// The document root.
struct Manifest {
  std::uint32_t schema = 0;  // required
  std::string release;
  Platform platform;  // required
  json brand;         // null when missing
  Remote remote;      // required
  Requirements requirements;
  std::map<std::string, std::string> locations;
  std::vector<Component> components;  // required; may be empty
  Launch launch;
  KeysConfig keys;
  std::optional<MissionCfg> mission;
  json engage;  // null when missing

  // The manifest as a JSON object with all twelve keys, recursively: every
  // field present, defaults filled in, absent optionals as null. Keys come out
  // in ascending byte order when written. Reading the result back with
  // manifest::parse_manifest gives an equal manifest.
  json to_json() const;

  // A deep copy that shares nothing with this manifest.
  Manifest clone() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

namespace manifest {

// Why a text did not read as a manifest, and where: 1-based line and 1-based
// byte column of the fault (for a missing field, the closing brace of the
// object that lacks it).
struct ParseError {
  std::string message;  // e.g. "missing field `id`", "duplicate field `size`"
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // "{message} at line {line} column {column}".
  std::string to_string() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The most components a manifest may list. The installer page takes no more,
// and the engine's work for a manifest (the boot's facts, every snapshot)
// grows with the count: a manifest that lists more does not read.
inline constexpr std::size_t kMaxComponents = 4096;

// Reads a manifest from UTF-8 JSON text by the strict rules of the format:
// every record an object; keys matched exactly; unknown keys skipped (inside
// the free JSON values they stay); a known key twice in one object, a missing
// required key, a value of the wrong type or out of range, `null` where it is
// not allowed, or anything but white space after the root are errors. Stops
// at the first error. Does not check `schema` or any value's meaning.
Result<Manifest, ParseError> parse_manifest(std::string_view text);

// The built-in manifest's text, exactly as compiled into the program.
std::string_view embedded_manifest_text();

// Reads the built-in manifest afresh (parse_builtin of its text).
Manifest embedded_manifest();

// Reads a manifest text compiled into the program. Such a text is validated
// when the program is built, so this does not fail; should it fail anyway,
// the process stops at once with "embedded manifest is validated at build
// time: " followed by the reader's error.
Manifest parse_builtin(std::string_view text);

// The first component whose `id` equals `id`, or nullptr. The pointer is
// valid as long as `components` is neither changed nor destroyed.
const Component* find_component(const std::vector<Component>& components, std::string_view id);

}  // namespace manifest
}  // namespace veltrane::installer
