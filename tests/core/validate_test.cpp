// The lane manifest rules with their exact messages and checking order, and
// the id slugger.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/core/manifest.hpp"

namespace manifest = veltrane::core::manifest;
using manifest::LanesFile;
using manifest::LaneSpec;
using manifest::MediaEngineSpec;
using std::string;
using std::string_view;

namespace validate_test {

// A local lane that passes every rule.
LaneSpec local(string id, std::uint16_t port = 8080, string model = "m.gguf") {
  // The port defaults to 8080, so two lanes built with defaults collide on the port; rows pass
  // distinct ports when both lanes must pass.
  LaneSpec lane;
  lane.id = std::move(id);
  lane.model = std::move(model);
  lane.port = port;
  lane.ctx_per_slot = 4096;
  lane.parallel = 2;
  return lane;
}

// The port is left at LaneSpec's default and no extra flags are set, which the passing rows show a
// cloud lane needs. Cloud lanes never clash as duplicate ports, as the "ports not recorded" row
// shows.
LaneSpec cloud(string id, string provider = "openai") {
  LaneSpec lane;
  lane.id = std::move(id);
  lane.model = "gpt-5";
  lane.provider = std::move(provider);
  return lane;
}

// Only id and runtime are set. The "defaults pass" row shows the default lifecycle, reach and
// reserve_mb already satisfy the engine rules.
MediaEngineSpec engine(string id, string runtime = "sd-server") {
  MediaEngineSpec e;
  e.id = std::move(id);
  e.runtime = std::move(runtime);
  return e;
}

// Takes the value by copy, lets the lambda change it and returns the copy, so a row can alter one
// field of a helper-built spec inside the table.
template <class T, class F>
T with(T value, F change) {
  change(value);
  return value;
}

// Engines default to none, so lane-only rows pass a single vector.
LanesFile doc(std::vector<LaneSpec> lanes, std::vector<MediaEngineSpec> engines = {}) {
  LanesFile file;
  file.lane = std::move(lanes);
  file.engine = std::move(engines);
  return file;
}

// An empty display marks a row that must pass, since check tests it with empty(). Every refusal
// text must therefore be non-empty.
constexpr string_view kPass = "";

struct Row {
  string_view name;
  LanesFile file;
  string_view display;  // kPass, or the full display of the refusal
};

// A passing row prints the refusal if validation fails anyway. For a refusing row, ASSERT_FALSE
// leaves check at once, skipping the remaining rows after an unexpected pass. The error must be of
// kind Invalid, and to_string must match in full, "manifest invalid: " prefix included.
void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = manifest::validate_lanes(row.file);
    if (row.display.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), manifest::ManifestError::Kind::Invalid);
      EXPECT_EQ(result.error().to_string(), row.display);
    }
  }
}

// Ids are 1 to 40 bytes of a-z, 0-9, '_' and '-': 40 a's pass and 41 fail. "café" is refused
// because its last two bytes fall outside that set. An empty id gets its own shorter message.
TEST(ValidateLanes, LaneIds) {
  const string forty(40, 'a');
  check({
      {"no lanes, no engines", doc({}), kPass},
      {"alphabet", doc({local("a-z_0-9")}), kPass},
      {"40 bytes", doc({local(forty)}), kPass},
      {"41 bytes", doc({local(forty + "b")}),
       "manifest invalid: lane id 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab' must be 1-40 chars of "
       "[a-z0-9_-]"},
      {"upper case", doc({local("Lane1")}),
       "manifest invalid: lane id 'Lane1' must be 1-40 chars of [a-z0-9_-]"},
      {"non-ASCII", doc({local("caf\xc3\xa9")}),
       "manifest invalid: lane id 'caf\xc3\xa9' must be 1-40 chars of [a-z0-9_-]"},
      {"colon", doc({local("engine:x")}),
       "manifest invalid: lane id 'engine:x' must be 1-40 chars of [a-z0-9_-]"},
      {"space", doc({local(" a")}), "manifest invalid: lane id ' a' must be 1-40 chars of [a-z0-9_-]"},
      {"empty", doc({local("")}), "manifest invalid: lane id empty"},
      // The id rule comes before the model rule.
      {"empty id and model", doc({local("", 8080, "")}), "manifest invalid: lane id empty"},
  });
}

// A lane counts as cloud when its provider is non-blank after trimming, Unicode spaces such as
// U+00A0 and U+2003 included. The trimmed provider must match one of seven names exactly, case
// included. An empty model is reported before an unknown provider. A set port or non-empty
// extra_flags are refused, and a model of only white space counts as content.
TEST(ValidateLanes, CloudLanes) {
  check({
      {"trimmed provider", doc({cloud("c", " openai ")}), kPass},
      {"Unicode white space around", doc({cloud("c", "\xc2\xa0xai\xe2\x80\x83\n")}), kPass},
      {"every provider",
       doc({cloud("a", "openai"), cloud("b", "anthropic"), cloud("c", "google"),
            cloud("d", "openrouter"), cloud("e", "opencode-go"), cloud("f", "xai"),
            cloud("g", "nvidia")}),
       kPass},
      {"case matters", doc({cloud("c", "OpenAI")}),
       "manifest invalid: lane c: unknown provider 'OpenAI' (known: openai, anthropic, google, "
       "openrouter, opencode-go, xai, nvidia)"},
      {"message shows the trimmed provider", doc({cloud("c", "  azure\t")}),
       "manifest invalid: lane c: unknown provider 'azure' (known: openai, anthropic, google, "
       "openrouter, opencode-go, xai, nvidia)"},
      {"model empty comes first", doc({with(cloud("c", "azure"), [](auto& l) { l.model = ""; })}),
       "manifest invalid: lane c: model empty"},
      {"white space model is content", doc({with(cloud("c"), [](auto& l) { l.model = " "; })}),
       kPass},
      {"port", doc({with(cloud("c"), [](auto& l) { l.port = 8080; })}),
       "manifest invalid: lane c: cloud lanes own no port (found 8080)"},
      {"extra flags", doc({with(cloud("c"), [](auto& l) { l.extra_flags = {"--jinja"}; })}),
       "manifest invalid: lane c: extra_flags are llama-server argv — a cloud lane spawns nothing"},
      // Model name, slots and port range are a local lane's business.
      {"model path and slots not examined",
       doc({with(cloud("c"), [](auto& l) { l.model = "../org/model"; })}), kPass},
      {"ports not recorded", doc({cloud("c"), cloud("d"), local("l", 1024)}), kPass},
  });
}

// A local model must be a plain file name: any '/', '\\' or "..", even inside as in "m..gguf",
// refuses it. Ports run from 1024 to 65535, with 0 counted as below 1024. The "no slots" row has
// both port 0 and parallel 0 yet reports the slots, so that rule comes before the port rule.
TEST(ValidateLanes, LocalLanes) {
  check({
      {"plain file name", doc({local("a", 8080, "m.gguf")}), kPass},
      {"white space model is content", doc({local("a", 8080, " ")}), kPass},
      {"parent", doc({local("a", 8080, "../m.gguf")}),
       "manifest invalid: lane a: model path must be a plain filename"},
      {"slash", doc({local("a", 8080, "sub/m.gguf")}),
       "manifest invalid: lane a: model path must be a plain filename"},
      {"backslash", doc({local("a", 8080, "sub\\m.gguf")}),
       "manifest invalid: lane a: model path must be a plain filename"},
      {"two dots inside", doc({local("a", 8080, "m..gguf")}),
       "manifest invalid: lane a: model path must be a plain filename"},
      {"model empty", doc({local("a", 8080, "")}), "manifest invalid: lane a: model empty"},
      {"no parallel", doc({with(local("a"), [](auto& l) { l.parallel = 0; })}),
       "manifest invalid: lane a: parallel and ctx_per_slot must be > 0"},
      {"no context", doc({with(local("a"), [](auto& l) { l.ctx_per_slot = 0; })}),
       "manifest invalid: lane a: parallel and ctx_per_slot must be > 0"},
      {"port 1023", doc({local("a", 1023)}), "manifest invalid: lane a: port 1023 below 1024"},
      {"port 1024", doc({local("a", 1024)}), kPass},
      {"port 65535", doc({local("a", 65535)}), kPass},
      // An empty or blank provider leaves the lane local.
      {"empty provider, no port", doc({with(local("a", 0), [](auto& l) { l.provider = ""; })}),
       "manifest invalid: lane a: port 0 below 1024"},
      {"blank provider, no port", doc({with(local("a", 0), [](auto& l) { l.provider = " \t"; })}),
       "manifest invalid: lane a: port 0 below 1024"},
      {"empty provider, no slots", doc({with(local("a", 0), [](auto& l) {
         l.provider = "";
         l.parallel = 0;
       })}),
       "manifest invalid: lane a: parallel and ctx_per_slot must be > 0"},
      {"blank provider keeps extra flags legal",
       doc({with(local("a"), [](auto& l) {
         l.provider = "";
         l.extra_flags = {"-ngl", "99"};
       })}),
       kPass},
      // Fields the rules do not look at take any value.
      {"carried fields", doc({with(local("a"), [](auto& l) {
         l.backend = "";
         l.runtime = "no-such-runtime";
         l.role = "?";
         l.ubatch = 0u;
         l.tools = {"", "x y"};
       })}),
       kPass},
  });
}

// Refusals come lane by lane in document order: a lane's own rules, then a duplicate port, then a
// duplicate id, with all lanes before any engine. Same id and port therefore report the port. Lane
// a's port 1000 is reported before the empty id of the next lane.
TEST(ValidateLanes, DuplicatesAndOrder) {
  check({
      {"same port", doc({local("a", 8080), local("b", 8080)}),
       "manifest invalid: duplicate lane port 8080"},
      // The duplicate port is checked only after the lane's own rules.
      {"same port, second lane has no slots",
       doc({local("a", 8080), with(local("b", 8080), [](auto& l) { l.parallel = 0; })}),
       "manifest invalid: lane b: parallel and ctx_per_slot must be > 0"},
      {"same port, second lane has a path", doc({local("a", 8080), local("b", 8080, "x/m.gguf")}),
       "manifest invalid: lane b: model path must be a plain filename"},
      {"same id", doc({local("a", 8080), local("a", 8081)}), "manifest invalid: duplicate lane id a"},
      {"same id, cloud and local", doc({cloud("a"), local("a", 8081)}),
       "manifest invalid: duplicate lane id a"},
      {"same id and port: port first", doc({local("a", 8080), local("a", 8080)}),
       "manifest invalid: duplicate lane port 8080"},
      {"first failure in document order", doc({local("a", 1000), local("", 8081)}),
       "manifest invalid: lane a: port 1000 below 1024"},
      {"lanes before engines",
       doc({local("a", 80)}, {with(engine("e"), [](auto& e) { e.reserve_mb = 0; })}),
       "manifest invalid: lane a: port 80 below 1024"},
  });
}

// Engine ids follow the lane id alphabet and length, but an empty one gets the general message.
// Engine and lane ids share one set. The runtime is matched untrimmed against seven names, and
// lifecycle must be "per-step" or "pinned", case included. Reach "cloud" and reserve_mb 0 are
// refused, and an unknown runtime is reported before both.
TEST(ValidateLanes, Engines) {
  const string forty(40, 'e');
  check({
      {"defaults pass", doc({}, {engine("e")}), kPass},
      {"every runtime",
       doc({}, {engine("a", "null-engine"), engine("b", "sd-server"), engine("c", "ace-server"),
                engine("d", "whisper-server"), engine("e", "llama-tts"), engine("f", "kokoro"),
                engine("g", "veltrane-meshd")}),
       kPass},
      {"40 bytes", doc({}, {engine(forty)}), kPass},
      {"41 bytes", doc({}, {engine(forty + "e")}),
       "manifest invalid: engine id 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee' must be 1-40 chars "
       "of [a-z0-9_-]"},
      {"empty id", doc({}, {engine("")}),
       "manifest invalid: engine id '' must be 1-40 chars of [a-z0-9_-]"},
      {"upper case", doc({}, {engine("SD")}),
       "manifest invalid: engine id 'SD' must be 1-40 chars of [a-z0-9_-]"},
      {"id of a lane", doc({local("x")}, {engine("x")}),
       "manifest invalid: engine id 'x' collides with another engine or lane"},
      {"two engines, one id", doc({}, {engine("x"), engine("x", "kokoro")}),
       "manifest invalid: engine id 'x' collides with another engine or lane"},
      // Engines and lanes live in one id set without clashing by prefix.
      {"lane named like the engine prefix", doc({local("engine-x")}, {engine("x")}), kPass},
      {"unknown runtime", doc({}, {engine("e", "comfyui")}),
       "manifest invalid: engine e: unknown runtime 'comfyui' (known: null-engine, sd-server, "
       "ace-server, whisper-server, llama-tts, kokoro, veltrane-meshd)"},
      {"runtime as written", doc({}, {engine("e", " kokoro")}),
       "manifest invalid: engine e: unknown runtime ' kokoro' (known: null-engine, sd-server, "
       "ace-server, whisper-server, llama-tts, kokoro, veltrane-meshd)"},
      {"pinned", doc({}, {with(engine("e"), [](auto& e) { e.lifecycle = "pinned"; })}), kPass},
      {"lifecycle", doc({}, {with(engine("e"), [](auto& e) { e.lifecycle = "Pinned"; })}),
       "manifest invalid: engine e: lifecycle 'Pinned' must be one of per-step, pinned"},
      {"reach", doc({}, {with(engine("e"), [](auto& e) { e.reach = "cloud"; })}),
       "manifest invalid: engine e: reach 'cloud' — media engines are local-only in v1 (ENG-012)"},
      {"reserve 0", doc({}, {with(engine("e"), [](auto& e) { e.reserve_mb = 0; })}),
       "manifest invalid: engine e: reserve_mb must be > 0 — a media engine holds a real lease"},
      {"rules in order", doc({}, {with(engine("e", "comfyui"), [](auto& e) {
         e.reach = "cloud";
         e.reserve_mb = 0;
       })}),
       "manifest invalid: engine e: unknown runtime 'comfyui' (known: null-engine, sd-server, "
       "ace-server, whisper-server, llama-tts, kokoro, veltrane-meshd)"},
  });
}

// ASCII letters are lower-cased and digits kept. Each run of anything else (underscores, dots,
// spaces, multi-byte characters, invalid bytes) becomes one '-', and separators at either end are
// dropped: "My Model_v2.5" becomes "my-model-v2-5". The result can be empty, as "___" shows, which
// the lane id rule refuses.
TEST(NormalizeId, Slugs) {
  struct Case {
    string_view input;
    string_view expected;
  };
  static const Case cases[] = {
      {"My Model_v2.5", "my-model-v2-5"},
      {"--A__b--", "a-b"},
      {"\xc3\x9c" "n\xc3\xaf" "code", "n-code"},  // Ünïcode: each accented letter is one separator
      {"___", ""},
      {"", ""},
      {"Qwen3-Coder-30B-A3B-Instruct-Q4_K_M", "qwen3-coder-30b-a3b-instruct-q4-k-m"},
      {"x\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9ey", "x-y"},  // a run of CJK characters
      {"a\xf0\x9f\x98\x80" "b", "a-b"},                  // a four-byte character
      {"a\xff\xfe" "b\x80", "a-b"},                      // invalid bytes are separators too
      {"\t 0day ", "0day"},
      {"ABC", "abc"},
      // Not cut to the 40 bytes an id may hold.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(manifest::normalize_id(c.input), c.expected);
  }
}

}  // namespace validate_test
