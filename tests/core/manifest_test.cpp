// Reading lanes.toml: defaults, the accepted TOML forms, type and range
// faults with their place in the text, and the error display.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veltrane/core/manifest.hpp"

namespace manifest = veltrane::core::manifest;
using manifest::LaneDefaults;
using manifest::LanesFile;
using manifest::LaneSpec;
using manifest::ManifestError;
using manifest::MediaEngineSpec;
using std::string;
using std::string_view;

namespace {

// Parses text that must succeed. On failure it records a test failure showing the error and
// returns an empty LanesFile, so the caller's own checks still run instead of reading a missing
// value.
LanesFile read_ok(string_view text) {
  auto file = manifest::parse_lanes(text);
  EXPECT_TRUE(file.has_value()) << file.error();
  return file ? *file : LanesFile{};
}

// Counterpart of read_ok. When a parse wrongly succeeds, it fails the test and returns a made-up
// parse error, so callers can still inspect a ManifestError.
ManifestError read_fails(string_view text) {
  auto file = manifest::parse_lanes(text);
  EXPECT_FALSE(file.has_value());
  return file ? ManifestError::parse("(document was accepted)") : file.error();
}

// Builds an expected LaneDefaults. Its arguments go ubatch, batch, backend, flags, while the
// positional TOML order is backend, ubatch, batch, flags: the row ["vllm", 1, 2, ...] becomes
// defaults_with(1, 2, "vllm", ...).
LaneDefaults defaults_with(std::uint32_t ubatch, std::uint32_t batch, string backend,
                           std::vector<string> flags) {
  LaneDefaults d;
  d.backend = std::move(backend);
  d.ubatch = ubatch;
  d.batch = batch;
  d.flags = std::move(flags);
  return d;
}

// A local lane that passes every rule.
LaneSpec local_lane(string id, std::uint16_t port) {
  // Port, ctx_per_slot and parallel are set nonzero because an absent value reads as 0, which a
  // local lane fails on. Every other field keeps its LaneSpec default.
  LaneSpec lane;
  lane.id = std::move(id);
  lane.model = "m.gguf";
  lane.port = port;
  lane.ctx_per_slot = 4096;
  lane.parallel = 1;
  return lane;
}

// Each document has no lanes or engines, so only the defaults are compared. The rows cover the
// header, inline, dotted-key and positional spellings, short positional arrays, extra trailing
// values and unknown keys.
TEST(ManifestRead, DefaultsTableInEveryForm) {
  struct Row {
    string_view text;
    LaneDefaults expected;
  };
  static const Row rows[] = {
      // Absent table: every field at its default.
      {"", defaults_with(512, 2048, "llamacpp", {})},
      {"[defaults]\n", defaults_with(512, 2048, "llamacpp", {})},
      // One field set; the others keep their defaults.
      {"[defaults]\nubatch = 256\n", defaults_with(256, 2048, "llamacpp", {})},
      {"defaults = { batch = 4096, flags = [\"--mlock\"] }\n",
       defaults_with(512, 4096, "llamacpp", {"--mlock"})},
      {"defaults.backend = \"vllm\"\ndefaults.flags = []\n", defaults_with(512, 2048, "vllm", {})},
      // Positional: values fill the fields in order, the rest take defaults.
      {"defaults = [\"llamacpp\"]\n", defaults_with(512, 2048, "llamacpp", {})},
      {"defaults = [\"llamacpp\", 256]\n", defaults_with(256, 2048, "llamacpp", {})},
      {"defaults = [\"vllm\", 1, 2, [\"-fa\", \"on\"]]\n", defaults_with(1, 2, "vllm", {"-fa", "on"})},
      {"defaults = []\n", defaults_with(512, 2048, "llamacpp", {})},
      // Values past the last field are skipped, like unknown keys.
      {"defaults = [\"x\", 1, 2, [], \"later\", 7]\n", defaults_with(1, 2, "x", {})},
      // Unknown keys, nested tables included, are skipped.
      {"[defaults]\nthreads = 8\nubatch = 128\n[defaults.extra]\nk = 1\n",
       defaults_with(128, 2048, "llamacpp", {})},
  };
  // read_ok already flags a failed parse, so a bad row reports both the parse error and the
  // mismatch.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const LanesFile file = read_ok(row.text);
    EXPECT_EQ(file.defaults, row.expected);
    EXPECT_TRUE(file.lane.empty());
    EXPECT_TRUE(file.engine.empty());
  }
}

// These are the values that absent fields fall back to. LaneDefaults{} must equal the 512, 2048,
// llamacpp, no-flags value that the table rows expect for an absent defaults table.
TEST(ManifestRead, DefaultProviders) {
  EXPECT_EQ(manifest::default_backend(), "llamacpp");
  EXPECT_EQ(manifest::default_engine_lifecycle(), "per-step");
  EXPECT_EQ(manifest::default_engine_reach(), "local-only");
  EXPECT_EQ(LaneDefaults{}, defaults_with(512, 2048, "llamacpp", {}));
}

// Every lane key is set, some at extremes: port 65535, ctx_per_slot 4294967295 and footprint_mb at
// the largest TOML integer. This shows each value is stored as written, with no clamping.
TEST(ManifestRead, EveryLaneFieldIsReadAsWritten) {
  const LanesFile file = read_ok(R"(
[[lane]]
id = "big"
model = " Qwen3 Q4.gguf"
provider = ""
port = 65535
ctx_per_slot = 4294967295
parallel = 2
ubatch = 0
batch = 1024
backend = "vllm"
autostart = true
extra_flags = ["--jinja", "-fa"]
footprint_mb = 9223372036854775807
aliases = ["qwen", "q3"]
active_gb = 3.5
races = false
family = "qwen"
distilled_from = "Qwen3-235B"
tools = ["web"]
role = "judge"
runtime = "sd-server"
autopilot = true
)");
  ASSERT_EQ(file.lane.size(), 1u);
  LaneSpec expected;
  expected.id = "big";
  expected.model = " Qwen3 Q4.gguf";  // strings are not trimmed while reading
  expected.provider = "";             // set, though empty: differs from not set
  expected.port = 65535;
  expected.ctx_per_slot = 4294967295u;
  expected.parallel = 2;
  expected.ubatch = 0u;
  expected.batch = 1024u;
  expected.backend = "vllm";
  expected.autostart = true;
  expected.extra_flags = {"--jinja", "-fa"};
  expected.footprint_mb = std::uint64_t{9223372036854775807u};
  expected.aliases = {"qwen", "q3"};
  expected.active_gb = 3.5;
  expected.races = false;
  expected.family = "qwen";
  expected.distilled_from = "Qwen3-235B";
  expected.tools = {"web"};
  expected.role = "judge";
  expected.runtime = "sd-server";
  expected.autopilot = true;
  EXPECT_EQ(file.lane[0], expected);
}

TEST(ManifestRead, AbsentLaneFieldsTakeDefaults) {
  // A cloud lane needs no port or slots, so the rules pass and the read
  // values can be seen.
  const LanesFile file = read_ok("[[lane]]\nid = \"c\"\nmodel = \"gpt\"\nprovider = \" openai \"\n");
  ASSERT_EQ(file.lane.size(), 1u);
  LaneSpec expected;
  expected.id = "c";
  expected.model = "gpt";
  expected.provider = " openai ";
  EXPECT_EQ(file.lane[0], expected);
  // Optional fields such as ubatch, active_gb and races stay unset rather than taking a default
  // value, while the absent port reads as plain 0.
  EXPECT_EQ(file.lane[0].port, 0);
  EXPECT_FALSE(file.lane[0].ubatch.has_value());
  EXPECT_FALSE(file.lane[0].active_gb.has_value());
  EXPECT_FALSE(file.lane[0].races.has_value());
}

// Each row spells the lane array differently, and the expected lanes are built from local_lane.
// The only thing that changes between rows is how the document is written.
TEST(ManifestRead, LanesInEveryForm) {
  struct Row {
    string_view text;
    std::vector<LaneSpec> expected;
  };
  // Each variant differs from local_lane in one named field, so every expected lane is a single
  // change from the baseline.
  LaneSpec with_flags = local_lane("b", 8081);
  with_flags.extra_flags = {"-ngl", "99"};
  LaneSpec whole_gb = local_lane("a", 8080);
  whole_gb.active_gb = 8.0;
  LaneSpec blank_provider = local_lane("a", 8080);
  blank_provider.provider = "";

  const Row rows[] = {
      {"[[lane]]\nid = \"a\"\nmodel = \"m.gguf\"\nport = 8080\nctx_per_slot = 4096\n"
       "parallel = 1\n\n[[lane]]\nid = \"b\"\nmodel = \"m.gguf\"\nport = 8081\n"
       "ctx_per_slot = 4096\nparallel = 1\nextra_flags = [\"-ngl\", \"99\"]\n",
       {local_lane("a", 8080), with_flags}},
      // An array of inline tables.
      {"lane = [\n  { id = \"a\", model = \"m.gguf\", port = 8080, ctx_per_slot = 4096, "
       "parallel = 1 },\n  { id = \"b\", model = \"m.gguf\", port = 8081, ctx_per_slot = 4096, "
       "parallel = 1, extra_flags = [\"-ngl\", \"99\"] },\n]\n",
       {local_lane("a", 8080), with_flags}},
      // Positional: id, model, provider, port, ctx_per_slot, parallel.
      {"lane = [[\"a\", \"m.gguf\", \"\", 8080, 4096, 1]]\n", {blank_provider}},
      // Positional and table forms mixed in one array.
      {"lane = [{ id = \"a\", model = \"m.gguf\", port = 8080, ctx_per_slot = 4096, parallel = 1 "
       "}, [\"b\", \"m.gguf\", \"\", 8081, 4096, 1, 7, 8, \"x\", false, [\"-ngl\", \"99\"]]]\n",
       {local_lane("a", 8080), [] {
          // In the mixed row the positional values after parallel fill ubatch 7, batch 8 and
          // backend "x". The trailing array lands in extra_flags.
          LaneSpec b = local_lane("b", 8081);
          b.provider = "";
          b.ubatch = 7u;
          b.batch = 8u;
          b.backend = "x";
          b.extra_flags = {"-ngl", "99"};
          return b;
        }()}},
      // An integer active_gb reads as a float.
      {"[[lane]]\nid = \"a\"\nmodel = \"m.gguf\"\nport = 8080\nctx_per_slot = 4096\n"
       "parallel = 1\nactive_gb = 8\n",
       {whole_gb}},
      // Unknown keys at the root, in a lane and below it are skipped.
      {"version = 3\n[server]\nhost = \"x\"\n[[lane]]\nid = \"a\"\nmodel = \"m.gguf\"\n"
       "port = 8080\nctx_per_slot = 4096\nparallel = 1\nPort = \"x\"\nmystery.deep = [1, 2]\n",
       {local_lane("a", 8080)}},
      {"lane = []\n", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_ok(row.text).lane, row.expected);
  }
}

// An engine needs only id and runtime. bare holds the defaults, and full sets every other field,
// once positionally and once as a table. An unknown inline key such as colour is skipped.
TEST(ManifestRead, EnginesInEveryForm) {
  struct Row {
    string_view text;
    MediaEngineSpec expected;
  };
  MediaEngineSpec bare;
  bare.id = "sd";
  bare.runtime = "sd-server";
  MediaEngineSpec full = bare;
  full.display_name = "Stable Diffusion";
  full.reserve_mb = 9000;
  full.lifecycle = "pinned";
  full.cancel_supported = true;
  full.pause_supported = true;

  const Row rows[] = {
      // Only id and runtime: reserve 1024, per-step, local-only, no name,
      // no capabilities.
      {"[[engine]]\nid = \"sd\"\nruntime = \"sd-server\"\n", bare},
      {"engine = [{ id = \"sd\", runtime = \"sd-server\", colour = \"red\" }]\n", bare},
      {"engine = [[\"sd\", \"sd-server\"]]\n", bare},
      {"engine = [[\"sd\", \"sd-server\", \"Stable Diffusion\", 9000, \"pinned\", \"local-only\", "
       "true, true]]\n",
       full},
      {"[[engine]]\nid = \"sd\"\nruntime = \"sd-server\"\ndisplay_name = \"Stable Diffusion\"\n"
       "reserve_mb = 9000\nlifecycle = \"pinned\"\ncancel_supported = true\n"
       "pause_supported = true\n",
       full},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const LanesFile file = read_ok(row.text);
    // ASSERT_EQ returns from the whole test, so a row with the wrong engine count also stops the
    // rows after it.
    ASSERT_EQ(file.engine.size(), 1u);
    EXPECT_EQ(file.engine[0], row.expected);
  }
  // Pins the defaults that the bare rows rely on: reserve_mb 1024, lifecycle per-step and reach
  // local-only.
  EXPECT_EQ(bare.reserve_mb, 1024u);
  EXPECT_EQ(bare.lifecycle, "per-step");
  EXPECT_EQ(bare.reach, "local-only");
}

// The place of a fault: "manifest parse: TOML parse error at line L, column
// C", then the reason naming what is wrong.
TEST(ManifestParseError, NamesThePlaceAndTheFault) {
  struct Row {
    string_view text;
    int line;
    int column;
    // These substrings must each appear somewhere in the display. The rows fix the place exactly
    // but the reason's wording only loosely.
    std::vector<string_view> reason_mentions;
  };
  static const Row rows[] = {
      // Widths.
      {"[[lane]]\nid = \"a\"\nport = 70000\nmodel = \"m\"\n", 3, 8, {"70000", "`lane[0].port`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nport = -1\n", 4, 8, {"-1", "`lane[0].port`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nparallel = 4294967296\n", 4, 12,
       {"4294967296", "`lane[0].parallel`"}},
      {"[defaults]\nubatch = -5\n", 2, 10, {"-5", "`defaults.ubatch`"}},
      {"[[engine]]\nid = \"e\"\nruntime = \"kokoro\"\nreserve_mb = -1\n", 4, 14,
       {"`engine[0].reserve_mb`"}},
      // Beyond the largest TOML integer: refused by the TOML syntax itself.
      {"[[lane]]\nfootprint_mb = 9223372036854775808\n", 2, 35, {"9223372036854775808"}},
      // Types.
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nctx_per_slot = 8192.0\n", 4, 16,
       {"float", "8192.0", "`lane[0].ctx_per_slot`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nport = \"80\\t80\"\n", 4, 8,
       {"string `\"80\\t80\"`", "`lane[0].port`"}},  // shown escaped, on one line
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nautostart = \"yes\"\n", 4, 13,
       {"boolean", "`lane[0].autostart`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\nactive_gb = \"8\"\n", 4, 13, {"`lane[0].active_gb`"}},
      {"[[lane]]\nid = 5\nmodel = \"m\"\n", 2, 6, {"integer `5`", "string", "`lane[0].id`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\naliases = [\"x\", 1]\n", 4, 17,
       {"integer `1`", "`lane[0].aliases[1]`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\ntools = \"web\"\n", 4, 9, {"`lane[0].tools`"}},
      {"defaults = 5\n", 1, 12, {"`defaults`"}},
      {"defaults = [\"llamacpp\", \"big\"]\n", 1, 25, {"`defaults.ubatch`"}},
      // `lane` and `engine` must be arrays.
      {"[lane]\nid = \"a\"\nmodel = \"m\"\n", 1, 1, {"table", "`lane`"}},
      {"engine = { id = \"e\", runtime = \"kokoro\" }\n", 1, 10, {"table", "`engine`"}},
      {"lane = [1]\n", 1, 9, {"`lane[0]`"}},
      // Missing required keys point at the record.
      {"[[lane]]\nid = \"a\"\nport = 8080\n", 1, 1, {"missing field `model`", "`lane[0]`"}},
      {"[[lane]]\nid = \"a\"\nmodel = \"m\"\n\n[[lane]]\nmodel = \"m\"\n", 5, 1,
       {"missing field `id`", "`lane[1]`"}},
      {"[[engine]]\nid = \"e\"\n", 1, 1, {"missing field `runtime`", "`engine[0]`"}},
      {"lane = [{ id = \"a\" }]\n", 1, 9, {"missing field `model`"}},
      // A positional record that ends before a required field.
      {"lane = [[\"a\"]]\n", 1, 9, {"missing field `model`", "`lane[0]`"}},
      {"engine = [[\"e\"]]\n", 1, 11, {"missing field `runtime`", "`engine[0]`"}},
      {"lane = [[]]\n", 1, 9, {"missing field `id`"}},
      // Of two faults in one record, the first in the text is reported.
      {"[[lane]]\nport = \"x\"\nparallel = -1\n", 2, 8, {"`lane[0].port`"}},
      {"[[lane]]\nparallel = -1\nport = \"x\"\n", 2, 12, {"`lane[0].parallel`"}},
      // Syntax, including a key defined twice.
      {"[[lane]]\nid = \"a\"\nid = \"b\"\n", 3, 6, {"'id'"}},
      {"[defaults]\nubatch = 1\n[defaults]\n", 3, 1, {"'defaults'"}},
      {"[[lane]\n", 1, 8, {}},
      {"lane = [\"unterminated\n", 1, 22, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const ManifestError error = read_fails(row.text);
    // Every row here, whether a width, type, missing-key or syntax fault, must come back as kind
    // Parse.
    EXPECT_EQ(error.kind(), ManifestError::Kind::Parse);
    const string display = error.to_string();
    const string opening = "manifest parse: TOML parse error at line " + std::to_string(row.line) +
                           ", column " + std::to_string(row.column) + "\n";
    // Comparing a prefix, rather than searching, anchors the place line at the very start of the
    // display. Its trailing newline must also match, so a wrong column fails even when the reason
    // is right.
    EXPECT_EQ(display.substr(0, opening.size()), opening) << display;
    for (string_view mention : row.reason_mentions) {
      EXPECT_NE(display.find(mention), string::npos) << "missing " << mention << " in\n" << display;
    }
  }
}

// Compares the whole message() text, which lacks the "manifest parse: " prefix that to_string
// adds. It holds the place line, the gutter, the quoted source line, a caret marker under the
// fault and the reason.
TEST(ManifestParseError, QuotesTheLineWithAMarker) {
  struct Row {
    string_view text;
    string_view message;
  };
  static const Row rows[] = {
      {"[[lane]]\nid = \"a\"\nport = 70000\nmodel = \"m\"\n",
       "TOML parse error at line 3, column 8\n"
       "  |\n"
       "3 | port = 70000\n"
       "  |        ^^^^^\n"
       "invalid value: integer `70000`, expected an integer from 0 to 65535 for key "
       "`lane[0].port`\n"},
      // A missing key marks the record's header.
      {"[[lane]]\nid = \"a\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [[lane]]\n"
       "  | ^^^^^^^^\n"
       "missing field `model` in `lane[0]`\n"},
      // Columns count characters, not bytes; tabs stay tabs so the marker
      // lines up; the gutter widens with the line number.
      {"\n\n\n\n\n\n\n\n\n[[lane]]\n\tid = \"é\", model = \"m\", port = -1 }]\n",
       "TOML parse error at line 11, column 10\n"
       "   |\n"
       "11 | \tid = \"é\", model = \"m\", port = -1 }]\n"
       "   | \t        ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw ','\n"},
      {"lane = [{ id = \"é\", model = \"m\", port = -1 }]\r\n",
       "TOML parse error at line 1, column 41\n"
       "  |\n"
       "1 | lane = [{ id = \"é\", model = \"m\", port = -1 }]\n"
       "  |                                         ^^\n"
       "invalid value: integer `-1`, expected an integer from 0 to 65535 for key "
       "`lane[0].port`\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_fails(row.text).message(), row.message);
  }
}

// An invalid byte inside a string fails the parse. The quoted line must not carry that raw byte,
// so the message stays valid UTF-8. Only the start of the place line is checked, not its column.
TEST(ManifestParseError, QuotedLineStaysValidUtf8) {
  const ManifestError error = read_fails("id = \"a\xff\"\n");
  EXPECT_EQ(error.kind(), ManifestError::Kind::Parse);
  EXPECT_EQ(error.message().find('\xff'), string::npos) << error.message();
  EXPECT_EQ(error.message().rfind("TOML parse error at line 1, column ", 0), 0u) << error.message();
}

// These documents are well-formed TOML but break a lane or engine rule. They fail with kind
// Invalid, and the display names the record by its id and states the rule.
TEST(ManifestRead, WellFormedButBrokenDocumentIsInvalid) {
  struct Row {
    string_view text;
    string_view display;
  };
  // The positional row sets slots and parallel to nonzero and only port to 0, so the port rule is
  // the one reported.
  static const Row rows[] = {
      {"[[lane]]\nid = \"a\"\nmodel = \"\"\nport = 8080\nctx_per_slot = 1\nparallel = 1\n",
       "manifest invalid: lane a: model empty"},
      // Absent port and slots read as 0, which a local lane may not have.
      {"[[lane]]\nid = \"a\"\nmodel = \"m.gguf\"\n",
       "manifest invalid: lane a: parallel and ctx_per_slot must be > 0"},
      {"lane = [[\"a\", \"m.gguf\", \"\", 0, 4096, 1]]\n", "manifest invalid: lane a: port 0 below 1024"},
      {"[[engine]]\nid = \"e\"\nruntime = \"kokoro\"\nreach = \"cloud\"\n",
       "manifest invalid: engine e: reach 'cloud' — media engines are local-only in v1 (ENG-012)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const ManifestError error = read_fails(row.text);
    EXPECT_EQ(error.kind(), ManifestError::Kind::Invalid);
    EXPECT_EQ(error.to_string(), row.display);
  }
}

// Errors built directly: each kind adds its own prefix in to_string. The Io kind keeps the
// std::error_code, shows its system message and number, and returns it through io_error.
TEST(ManifestErrorDisplay, PrefixPerKind) {
  EXPECT_EQ(ManifestError::parse("bad").to_string(), "manifest parse: bad");
  EXPECT_EQ(ManifestError::invalid("lane id empty").to_string(), "manifest invalid: lane id empty");
  const ManifestError io = ManifestError::io(std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(io.kind(), ManifestError::Kind::Io);
  EXPECT_EQ(io.to_string(), "manifest io: No such file or directory (os error 2)");
  EXPECT_EQ(io.io_error().value(), ENOENT);
}

}  // namespace
