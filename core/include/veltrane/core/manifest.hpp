#pragma once
// The lane manifest `lanes.toml` of the model daemon: its typed document, the
// reader that maps TOML text onto it, and the rules a document must satisfy.
//
// The file belongs to the daemon; this program only checks an edited copy
// before it is written back. `parse_lanes` therefore accepts exactly the texts
// that read into a `LanesFile` and pass `validate_lanes`, and refuses every
// other one with a `ManifestError` whose display text reaches the user.
//
// Everything here is a pure function of its arguments: no shared state, safe
// to call from any thread, concurrently.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "veltrane/common/result.hpp"

namespace veltrane::core::manifest {

// "llamacpp": the serving backend of local lanes when `[defaults]` names none.
std::string default_backend();
// "per-step": an engine is loaded for one step unless it says "pinned".
std::string default_engine_lifecycle();
// "local-only": the only place a media engine may run.
std::string default_engine_reach();

// Field names are the manifest's own keys. Fields are listed in declaration
// order, which is also the order of a record written positionally (a TOML
// array of its values).

// `[defaults]`: document-wide settings of locally served lanes. A default
// constructed value is what an absent table reads as.
struct LaneDefaults {
  std::string backend = default_backend();
  std::uint32_t ubatch = 512;
  std::uint32_t batch = 2048;
  std::vector<std::string> flags;

  friend bool operator==(const LaneDefaults&, const LaneDefaults&) = default;
};

// One `[[lane]]`: a local model server or a cloud lane. `id` and `model` are
// required; every other field takes the value below when absent. An optional
// field that is absent is "not set", which differs from "", 0 or false.
struct LaneSpec {
  std::string id;
  std::string model;
  std::optional<std::string> provider;
  std::uint16_t port = 0;
  std::uint32_t ctx_per_slot = 0;
  std::uint32_t parallel = 0;
  std::optional<std::uint32_t> ubatch;
  std::optional<std::uint32_t> batch;
  std::optional<std::string> backend;
  bool autostart = false;
  std::vector<std::string> extra_flags;
  std::optional<std::uint64_t> footprint_mb;
  std::vector<std::string> aliases;
  std::optional<double> active_gb;
  std::optional<bool> races;
  std::optional<std::string> family;
  std::optional<std::string> distilled_from;
  std::vector<std::string> tools;
  std::optional<std::string> role;
  std::optional<std::string> runtime;
  std::optional<bool> autopilot;

  friend bool operator==(const LaneSpec&, const LaneSpec&) = default;
};

// One `[[engine]]`: a media engine the daemon may run. `id` and `runtime` are
// required.
struct MediaEngineSpec {
  std::string id;
  std::string runtime;
  std::optional<std::string> display_name;
  std::uint64_t reserve_mb = 1024;
  std::string lifecycle = default_engine_lifecycle();
  std::string reach = default_engine_reach();
  bool cancel_supported = false;
  bool pause_supported = false;

  friend bool operator==(const MediaEngineSpec&, const MediaEngineSpec&) = default;
};

// The whole document; lanes and engines in document order.
struct LanesFile {
  LaneDefaults defaults;
  std::vector<LaneSpec> lane;
  std::vector<MediaEngineSpec> engine;

  friend bool operator==(const LanesFile&, const LanesFile&) = default;
};

// The one error of this module. Its display is a fixed prefix per kind and
// the payload: "manifest io: …", "manifest parse: …", "manifest invalid: …".
class ManifestError {
 public:
  enum class Kind { Io, Parse, Invalid };

  // An operating-system input/output error (never produced by parse_lanes).
  static ManifestError io(std::error_code error);
  // The TOML reader's message: syntax, type, range or missing-key fault.
  static ManifestError parse(std::string message);
  // The message of the first manifest rule that failed.
  static ManifestError invalid(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The payload as displayed after the prefix.
  const std::string& message() const noexcept { return message_; }
  // The operating-system error of an Io error; empty for the other kinds.
  std::error_code io_error() const noexcept { return io_error_; }
  // The display text, prefix included.
  std::string to_string() const;

  friend bool operator==(const ManifestError&, const ManifestError&) = default;

 private:
  ManifestError(Kind kind, std::string message, std::error_code io_error = {})
      : kind_(kind), message_(std::move(message)), io_error_(io_error) {}

  Kind kind_;
  std::string message_;
  std::error_code io_error_;
};

std::ostream& operator<<(std::ostream& os, const ManifestError& error);

// Reads a whole manifest text and checks it with validate_lanes. Returns the
// document, or a Parse error (bad TOML, a duplicate key, a value of the wrong
// type or width, a missing `id`/`model`/`runtime`) whose message starts with
// "TOML parse error at line L, column C", quotes the line with a caret under
// the fault and names the key; or the Invalid error of validate_lanes. Keys
// no record knows are skipped. Never returns a partial document.
Result<LanesFile, ManifestError> parse_lanes(std::string_view text);

// True for a lane served by a cloud provider: `provider` is set and not blank
// after trimming Unicode white space. Every other lane is served locally.
bool is_cloud_lane(const LaneSpec& lane);

// Checks the manifest rules: every lane in order, then every engine, against
// one shared set of ids (an engine counts as "engine:" + its id) and the set
// of ports of local lanes. Returns the first failure as an Invalid error with
// the rule's exact message; values are compared as written.
Result<void, ManifestError> validate_lanes(const LanesFile& file);

// Turns any text into an identifier slug: ASCII letters lower-cased, digits
// kept, every run of other characters (non-ASCII ones and invalid bytes
// included) written as one "-", with no "-" at either end. The result may be
// empty and is never longer than the input; it is not cut to the 40 bytes an
// id may hold.
std::string normalize_id(std::string_view text);

}  // namespace veltrane::core::manifest
