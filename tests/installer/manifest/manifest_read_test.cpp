// The strict manifest reader: defaults, every type and null rule, duplicate
// and unknown keys, syntax faults and where they are reported.
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {
namespace manifest_read_test {

std::string read_fixture(const std::string& name) {
  // Fixtures live under installer/manifest in the fixtures directory. A missing file reads as
  // empty, which read_ok then reports as a parse failure.
  std::ifstream in(std::string(VELTRANE_TEST_FIXTURES) + "/installer/manifest/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Documents below are built around the least valid manifest. "@@" marks where
// the reader must report the fault; it is removed before reading.
constexpr std::string_view kPlatform =
    R"({"id": "dgx", "name": "N", "os": "linux", "channel": "DGX"})";
// The three required root keys, without braces and without a trailing comma. Tests splice this
// into every document they build.
constexpr std::string_view kRequiredRoot =
    "\"schema\": 1,\n"
    "\"platform\": {\"id\": \"dgx\", \"name\": \"N\", \"os\": \"linux\", \"channel\": \"DGX\"},\n"
    "\"remote\": {\"base\": \"http://127.0.0.1:9/\"}";

std::string root_with(std::string_view extra) {
  // root_with("") begins with "{\n\"schema\": 1", which is exactly 13 characters. Tests therefore
  // take substr(13), which starts at the comma before "platform", and prepend their own schema
  // text.
  std::string text = "{\n" + std::string(kRequiredRoot) + ",\n\"components\": []";
  // Extra text is joined with a leading comma, so callers pass bare key-value pairs without one.
  if (!extra.empty()) text += ",\n" + std::string(extra);
  return text + "\n}";
}

std::string with_component(std::string_view component) {
  // The caller's text goes inside the components array unchanged, so it may hold several
  // comma-separated entries.
  return "{\n" + std::string(kRequiredRoot) + ",\n\"components\": [\n" + std::string(component) +
         "\n]\n}";
}

std::string with_artifact(std::string_view artifact) {
  // The artifact text sits in the artifacts list of one component with id "c" and name "C", which
  // are the keys a component requires.
  return with_component(R"({"id": "c", "name": "C", "artifacts": [)" + std::string(artifact) +
                        "]}");
}

std::string with_post(std::string_view step) {
  // An empty artifacts list is included because a component without artifacts is refused.
  return with_component(R"({"id": "c", "name": "C", "artifacts": [], "post": [)" +
                        std::string(step) + "]}");
}

// Holds the text with the marker removed, plus the marker's 1-based line and column.
struct Marked {
  std::string text;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

Marked unmark(std::string text) {
  Marked m;
  const auto at = text.find("@@");
  if (at == std::string::npos) {
    // A row with no marker is recorded as a failure but still returns, with position 1:1, so the
    // loop carries on.
    ADD_FAILURE() << "no @@ marker in " << text;
    m.text = std::move(text);
    return m;
  }
  // Columns count bytes, not characters. A two-byte character before the marker adds two, and a
  // tab adds one.
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++m.line;
      m.column = 1;
    } else {
      ++m.column;
    }
  }
  // The marker is erased only after counting, so the position names the byte that follows it in
  // the text actually read.
  text.erase(at, 2);
  m.text = std::move(text);
  return m;
}

Manifest read_ok(std::string_view text) {
  // A failure records the reader's error and the text, then returns an empty Manifest. The
  // caller's own checks then fail instead of reading through an empty result.
  auto result = manifest::parse_manifest(text);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string()) << "\n" << text;
  return result ? *result : Manifest{};
}

TEST(ManifestRead, LeastDocumentTakesEveryDefault) {
  // Every optional key is absent, so each field must show its default.
  const Manifest m = read_ok(root_with(""));
  EXPECT_EQ(m.schema, 1u);
  EXPECT_EQ(m.release, "");
  EXPECT_EQ(m.platform.id, "dgx");
  EXPECT_EQ(m.platform.edition, "");
  EXPECT_TRUE(m.platform.arch.empty());
  EXPECT_TRUE(m.brand.is_null());
  EXPECT_TRUE(m.engage.is_null());
  EXPECT_EQ(m.remote.base, "http://127.0.0.1:9/");
  EXPECT_EQ(m.remote.manifest, "manifest.json");
  EXPECT_EQ(m.remote.timeout_ms, 1500u);
  EXPECT_EQ(m.requirements, Requirements{});
  // Whole-struct equality alone would not show whether a number is absent or zero, so the absence
  // is checked directly.
  EXPECT_FALSE(m.requirements.min_ram_gb.has_value());
  EXPECT_TRUE(m.locations.empty());
  EXPECT_TRUE(m.components.empty());
  EXPECT_EQ(m.launch.label, "");
  EXPECT_TRUE(m.launch.linux.empty());
  EXPECT_FALSE(m.launch.url.has_value());
  EXPECT_TRUE(m.keys.providers.empty());
  EXPECT_TRUE(m.keys.stores.empty());
  EXPECT_FALSE(m.mission.has_value());
}

TEST(ManifestRead, ComponentWithOnlyRequiredKeysTakesDefaults) {
  // Only id, name and artifacts are given, plus the file and method the artifact requires.
  // Everything else must take its default: kind "app", default_ true, priority 50 and pick "all".
  const Manifest m =
      read_ok(with_component(R"({"id": "c", "name": "C", "artifacts": [{"file": "f", "method": "deb"}]})"));
  ASSERT_EQ(m.components.size(), 1u);
  const Component& c = m.components[0];
  EXPECT_EQ(c.tagline, "");
  EXPECT_EQ(c.description, "");
  EXPECT_EQ(c.kind, "app");
  EXPECT_FALSE(c.required);
  EXPECT_TRUE(c.default_);
  EXPECT_FALSE(c.background);
  EXPECT_FALSE(c.prefetch);
  EXPECT_EQ(c.priority, 50);
  EXPECT_TRUE(c.requires_.empty());
  EXPECT_FALSE(c.min_ram_gb.has_value());
  EXPECT_FALSE(c.min_vram_gb.has_value());
  EXPECT_FALSE(c.group.has_value());
  EXPECT_EQ(c.pick, "all");
  EXPECT_FALSE(c.fallback_with.has_value());
  EXPECT_TRUE(c.post.empty());
  EXPECT_TRUE(c.ui.is_null());
  ASSERT_EQ(c.artifacts.size(), 1u);
  const Artifact& a = c.artifacts[0];
  EXPECT_EQ(a.file, "f");
  EXPECT_EQ(a.method, "deb");
  // All seven optional artifact fields must be absent together. Any one of them being set fails
  // this single check.
  EXPECT_FALSE(a.url || a.sha256 || a.size || a.approx_size || a.dest || a.owner || a.label);
  EXPECT_TRUE(a.mirrors.empty());
  EXPECT_TRUE(a.args.empty());
}

TEST(ManifestRead, EveryFieldIsReadAndUnknownKeysAreSkipped) {
  // The fixture sets every known field and mixes in unknown keys. The known fields must come
  // through whole while the unknown ones are dropped, except inside free JSON values.
  const Manifest m = read_ok(read_fixture("every-field.json"));
  EXPECT_EQ(m.schema, 7u);  // the reader does not judge the schema number
  EXPECT_EQ(m.release, "2027.01.02-test.3");
  EXPECT_EQ(m.platform, (Platform{"test", "Test Edition", "Bench", "linux", {"aarch64", "x86_64"},
                                  "TEST"}));
  // brand is kept as free JSON, so its unknown keys stay in place.
  EXPECT_EQ(m.brand, json::parse(R"({"installerName": "Tester", "custom": {"kept": true}, "n": 1.5})"));
  EXPECT_EQ(m.remote, (Remote{"http://127.0.0.1:9/feed", "live.json", 250}));
  EXPECT_EQ(m.requirements,
            (Requirements{47.5, 96.0, 12.25, 1u, 4u, std::string("nvidia"), std::string("mac")}));
  EXPECT_EQ(m.locations, (std::map<std::string, std::string>{
                             {"models", "{data}/models"}, {"models.linux", "/srv/models"},
                             {"other", "kept"}}));
  ASSERT_EQ(m.components.size(), 2u);
  const Component& c = m.components[0];
  EXPECT_EQ(c.id, "full");
  EXPECT_EQ(c.name, "Every field");
  EXPECT_EQ(c.tagline, "tag");
  EXPECT_EQ(c.description, "desc");
  EXPECT_EQ(c.kind, "runtime");
  EXPECT_TRUE(c.required);
  EXPECT_FALSE(c.default_);
  EXPECT_TRUE(c.background);
  EXPECT_TRUE(c.prefetch);
  EXPECT_EQ(c.priority, -5);
  EXPECT_EQ(c.requires_, (std::vector<std::string>{"base", "missing"}));
  EXPECT_EQ(c.min_ram_gb, 48.0);
  EXPECT_EQ(c.min_vram_gb, 12.5);
  EXPECT_EQ(c.group, "g1");
  EXPECT_EQ(c.pick, "first");
  EXPECT_EQ(c.fallback_with, "base");
  EXPECT_EQ(c.ui, json::parse(R"({"lane": "anchor", "highlights": ["one"], "unknown": {"stays": 1}})"));

  // The expected artifact is built field by field. A size of the unsigned 64-bit maximum shows the
  // whole range is kept. The mixed-case sha256 is accepted because the reader does not check
  // digest case, and the empty first mirror is kept as a list entry.
  Artifact artifact;
  artifact.file = "a b+c.gguf";
  artifact.url = "http://127.0.0.1:9/a";
  artifact.mirrors = {"", "http://127.0.0.1:9/m"};
  artifact.sha256 = "ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789abcdef0123";
  artifact.size = std::numeric_limits<std::uint64_t>::max();
  artifact.approx_size = 2020000000u;
  artifact.method = "webllm";  // read as any text; judged only when installed
  artifact.dest = "{models}/sub";
  artifact.args = {"--flag", "{arch}"};
  artifact.owner = "root:root";
  artifact.label = "Artifact label";
  ASSERT_EQ(c.artifacts.size(), 1u);
  EXPECT_EQ(c.artifacts[0], artifact);

  ASSERT_EQ(c.post.size(), 2u);
  PostStep step;
  step.label = "Step";
  step.os = "linux";
  step.run = {"systemctl", "restart", "x"};
  step.elevated = true;
  step.health = "http://127.0.0.1:9/health";
  step.timeout_sec = 90u;
  step.write_json = WriteJson{"{config}/x.json", json::parse(R"({"a": {"b": [1, "two"]}, "x": null})")};
  step.optional = true;
  EXPECT_EQ(c.post[0], step);
  ASSERT_TRUE(c.post[1].write_json.has_value());
  EXPECT_TRUE(c.post[1].write_json->merge.is_null());  // null counts as present

  // The launch url here is just text: the reader does not check it.
  EXPECT_EQ(m.launch, (Launch{"Go", {"C:\\App\\app.exe"}, {"/Applications/App.app"},
                              {"/usr/bin/app", "app"}, std::string("https://example.invalid/done")}));
  ASSERT_EQ(m.keys.providers.size(), 1u);
  EXPECT_EQ(m.keys.providers[0],
            json::parse(R"({"id": "openai", "label": "OpenAI", "hint": "sk-…", "color": "#10A37F", "custom": 1})"));
  ASSERT_EQ(m.keys.stores.size(), 1u);
  EXPECT_EQ(m.keys.stores[0],
            (KeyStoreTarget{"vtke", std::string("{data}"), true, std::string("veltrane"), true,
                            {"systemctl", "restart", "veltraned"}, true, std::string("Store")}));
  EXPECT_EQ(m.mission, (MissionCfg{std::string("http://127.0.0.1:9/v1/jobs"),
                                   std::string("http://127.0.0.1:9/health"),
                                   std::string("/tmp/token"), std::string("now"),
                                   std::string("{data}/m.json")}));
  // engage, like brand and ui, keeps unknown keys such as custom.
  EXPECT_EQ(m.engage, json::parse(R"({"missions": ["m1"], "facts": [], "keysFirst": true, "custom": "kept"})"));
}

// Documents the reader accepts, and what a detail reads as.
TEST(ManifestRead, AcceptedEdgeCases) {
  struct Row {
    // Each row gives a document that must read, plus a check that receives the parsed Manifest.
    const char* name;
    std::string text;
    std::function<void(const Manifest&)> check;
  };
  // at() throws on a missing component or artifact instead of reading past the end. The returned
  // reference points into the Manifest, which lives for the whole check call.
  const auto artifact0 = [](const Manifest& m) -> const Artifact& {
    return m.components.at(0).artifacts.at(0);
  };
  // Schema rows replace the first 13 characters of root_with("") with their own schema text. Null
  // marks an optional value as absent, yet an empty string still counts as present. 1e-400
  // underflows and reads as zero, whereas 1e400 is refused among the refused documents. Repeated
  // keys in locations or in free JSON keep the last value, and an unknown key may even repeat.
  const Row rows[] = {
      {"negative priority", with_component(R"({"id": "c", "name": "C", "priority": -5, "artifacts": []})"),
       [](const Manifest& m) { EXPECT_EQ(m.components[0].priority, -5); }},
      {"priority at the signed 32-bit bounds",
       with_component(R"({"id": "a", "name": "A", "priority": -2147483648, "artifacts": []},
                         {"id": "b", "name": "B", "priority": 2147483647, "artifacts": []})"),
       [](const Manifest& m) {
         // The accepted range is exactly the signed 32-bit one; one step past either bound is
         // refused among the refused documents.
         EXPECT_EQ(m.components[0].priority, std::numeric_limits<std::int32_t>::min());
         EXPECT_EQ(m.components[1].priority, std::numeric_limits<std::int32_t>::max());
       }},
      {"schema at the unsigned 32-bit bound",
       "{\n\"schema\": 4294967295" + root_with("").substr(13),
       [](const Manifest& m) { EXPECT_EQ(m.schema, 4294967295u); }},
      {"schema 2 reads: the reader does not check it", "{\n\"schema\": 2" + root_with("").substr(13),
       [](const Manifest& m) { EXPECT_EQ(m.schema, 2u); }},
      {"size as a plain integer", with_artifact(R"({"file": "f", "method": "store", "size": 807694464})"),
       [&](const Manifest& m) { EXPECT_EQ(artifact0(m).size, 807694464u); }},
      {"size zero", with_artifact(R"({"file": "f", "method": "store", "size": 0})"),
       [&](const Manifest& m) { EXPECT_EQ(artifact0(m).size, 0u); }},
      {"approxSize beyond 32 bits", with_artifact(R"({"file": "f", "method": "store", "approxSize": 2020000000})"),
       [&](const Manifest& m) { EXPECT_EQ(artifact0(m).approx_size, 2020000000u); }},
      {"null optional values are absent",
       with_artifact(R"({"file": "f", "method": "deb", "url": null, "sha256": null, "size": null, "approxSize": null, "dest": null, "owner": null, "label": null})"),
       [&](const Manifest& m) {
         const Artifact& a = artifact0(m);
         // Every optional artifact field given as null must read as absent.
         EXPECT_FALSE(a.url || a.sha256 || a.size || a.approx_size || a.dest || a.owner || a.label);
       }},
      {"an empty url differs from an absent one",
       with_artifact(R"({"file": "f", "method": "deb", "url": ""})"),
       [&](const Manifest& m) { EXPECT_EQ(artifact0(m).url, std::string()); }},
      {"integer and fraction for a number field",
       with_component(R"({"id": "c", "name": "C", "minRamGb": 48, "minVramGb": 0.5e1, "artifacts": []})"),
       [](const Manifest& m) {
         // Floating fields take both a plain integer and an exponent form. Integer fields such as
         // size and schema refuse any fraction or exponent, even 100.0.
         EXPECT_EQ(m.components[0].min_ram_gb, 48.0);
         EXPECT_EQ(m.components[0].min_vram_gb, 5.0);
       }},
      {"a tiny number reads as zero",
       with_component(R"({"id": "c", "name": "C", "minRamGb": 1e-400, "artifacts": []})"),
       [](const Manifest& m) { EXPECT_EQ(m.components[0].min_ram_gb, 0.0); }},
      {"null number fields are absent",
       root_with(R"("requirements": {"minRamGb": null, "appleGenMin": null, "gpu": null})"),
       [](const Manifest& m) { EXPECT_EQ(m.requirements, Requirements{}); }},
      {"mission null reads as no mission", root_with(R"("mission": null)"),
       [](const Manifest& m) { EXPECT_FALSE(m.mission.has_value()); }},
      {"an empty mission is a mission", root_with(R"("mission": {})"),
       [](const Manifest& m) { EXPECT_EQ(m.mission, MissionCfg{}); }},
      {"writeJson null reads as none",
       with_post(R"({"label": "s", "writeJson": null})"),
       [](const Manifest& m) { EXPECT_FALSE(m.components[0].post[0].write_json.has_value()); }},
      {"writeJson with merge null",
       with_post(R"({"label": "s", "writeJson": {"path": "p", "merge": null}})"),
       [](const Manifest& m) {
         // merge is a required key, but null satisfies it: write_json is present and holds a JSON
         // null.
         ASSERT_TRUE(m.components[0].post[0].write_json.has_value());
         EXPECT_TRUE(m.components[0].post[0].write_json->merge.is_null());
       }},
      {"brand, engage and ui may be any JSON, null included",
       root_with(R"("brand": [1, "x"], "engage": null)"),
       [](const Manifest& m) {
         // brand may be any JSON value, even an array, and engage may be null.
         EXPECT_EQ(m.brand, json::parse(R"([1, "x"])"));
         EXPECT_TRUE(m.engage.is_null());
       }},
      {"a repeated key in locations keeps the last value",
       root_with(R"("locations": {"models": "/a", "models": "/b"})"),
       [](const Manifest& m) { EXPECT_EQ(m.locations.at("models"), "/b"); }},
      {"a repeated key inside a free JSON value keeps the last value",
       root_with(R"("brand": {"pill": "A", "pill": "B"})"),
       [](const Manifest& m) { EXPECT_EQ(m.brand, json::parse(R"({"pill": "B"})")); }},
      {"an unknown key given twice is still only skipped",
       root_with(R"("extra": 1, "extra": [{"schema": "x"}])"),
       [](const Manifest& m) { EXPECT_EQ(m.schema, 1u); }},
      {"keys are compared after unescaping",
       "{\n\"\\u0073chema\": 3" + root_with("").substr(13),
       [](const Manifest& m) { EXPECT_EQ(m.schema, 3u); }},
      {"an empty components list", root_with(""),
       [](const Manifest& m) { EXPECT_TRUE(m.components.empty()); }},
      {"white space after the document", root_with("") + " \n\t\r\n",
       [](const Manifest& m) { EXPECT_EQ(m.schema, 1u); }},
      {"strings keep escapes, non-ASCII text and surrogate pairs",
       root_with(R"("release": "a\"b\\c\/\n\t\u00e9\ud83d\ude00 ä")"),
       [](const Manifest& m) { EXPECT_EQ(m.release, "a\"b\\c/\n\t\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA4"); }},
      {"strings are not trimmed", root_with(R"("release": "  v1 ")"),
       [](const Manifest& m) { EXPECT_EQ(m.release, "  v1 "); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is read separately. An ASSERT that fails ends the whole test, so rows after a
    // failing one are not checked.
    auto result = manifest::parse_manifest(row.text);
    // The streamed message is evaluated only when the assertion fails, so error() is never called
    // on a successful result.
    ASSERT_TRUE(result.has_value()) << result.error().to_string() << "\n" << row.text;
    row.check(*result);
  }
}

// Documents the reader refuses: the exact message and where it points.
TEST(ManifestRead, RefusedDocuments) {
  struct Row {
    // Each row expects both the exact message and the position the marker stands for.
    const char* name;
    std::string text;  // with the "@@" marker at the reported position
    std::string message;
  };
  // The brand value opens 200 arrays. The marker after the first 127 puts the expected fault on
  // the 128th '[', where the reader's nesting limit is first exceeded.
  const std::string deep(200, '[');
  // Type and range faults are reported at the value's first character, and a duplicate at the
  // second key's opening quote. A missing key is reported at the object's closing brace, naming
  // the first absent key in the reader's table order, id before name. For the capital-letter row,
  // substr(13, size - 15) also drops root_with's trailing "\n}" (two characters), so the marker
  // can go before a closing brace the row writes itself. A leading byte-order mark is refused at
  // 1:1.
  const Row rows[] = {
      // Integers.
      {"schema with a zero fraction", "{\n\"schema\": @@1.0" + root_with("").substr(13),
       "invalid type: number `1.0` with a fraction or exponent, expected an unsigned 32-bit integer"},
      {"schema as a string", "{\n\"schema\": @@\"1\"" + root_with("").substr(13),
       "invalid type: a string, expected an unsigned 32-bit integer"},
      {"negative schema", "{\n\"schema\": @@-1" + root_with("").substr(13),
       "invalid value: `-1` is negative, expected an unsigned 32-bit integer"},
      {"schema beyond 32 bits", "{\n\"schema\": @@4294967296" + root_with("").substr(13),
       "invalid value: `4294967296` is out of range, expected an unsigned 32-bit integer"},
      {"size with an exponent", with_artifact(R"({"file": "f", "method": "store", "size": @@1.5e9})"),
       "invalid type: number `1.5e9` with a fraction or exponent, expected an unsigned 64-bit integer or null"},
      {"size with a zero fraction", with_artifact(R"({"file": "f", "method": "store", "size": @@100.0})"),
       "invalid type: number `100.0` with a fraction or exponent, expected an unsigned 64-bit integer or null"},
      {"negative size", with_artifact(R"({"file": "f", "method": "store", "size": @@-1})"),
       "invalid value: `-1` is negative, expected an unsigned 64-bit integer or null"},
      {"size beyond 64 bits",
       with_artifact(R"({"file": "f", "method": "store", "size": @@18446744073709551616})"),
       "invalid value: `18446744073709551616` is out of range, expected an unsigned 64-bit integer or null"},
      {"priority with a fraction",
       with_component(R"({"id": "c", "name": "C", "priority": @@1.5, "artifacts": []})"),
       "invalid type: number `1.5` with a fraction or exponent, expected a signed 32-bit integer"},
      {"priority above the signed 32-bit range",
       with_component(R"({"id": "c", "name": "C", "priority": @@2147483648, "artifacts": []})"),
       "invalid value: `2147483648` is out of range, expected a signed 32-bit integer"},
      {"priority below the signed 32-bit range",
       with_component(R"({"id": "c", "name": "C", "priority": @@-2147483649, "artifacts": []})"),
       "invalid value: `-2147483649` is out of range, expected a signed 32-bit integer"},
      {"timeoutMs null",
       R"({"schema": 1, "platform": )" + std::string(kPlatform) +
           R"(, "remote": {"base": "b", "timeoutMs": @@null}, "components": []})",
       "invalid type: null, expected an unsigned 64-bit integer"},
      {"negative Apple generation", root_with(R"("requirements": {"appleGenMin": @@-1})"),
       "invalid value: `-1` is negative, expected an unsigned 32-bit integer or null"},
      {"number out of range", root_with(R"("requirements": {"minRamGb": @@1e400})"),
       "number out of range"},
      {"number as a string", root_with(R"("requirements": {"minRamGb": @@"48"})"),
       "invalid type: a string, expected a number or null"},
      // Booleans.
      {"required given as 1",
       with_component(R"({"id": "c", "name": "C", "required": @@1, "artifacts": []})"),
       "invalid type: a number, expected a boolean"},
      {"default given as null",
       with_component(R"({"id": "c", "name": "C", "default": @@null, "artifacts": []})"),
       "invalid type: null, expected a boolean"},
      {"elevated given as a string", with_post(R"({"label": "s", "elevated": @@"true"})"),
       "invalid type: a string, expected a boolean"},
      // Null where it is not allowed.
      {"release null", root_with(R"("release": @@null)"), "invalid type: null, expected a string"},
      {"launch null", root_with(R"("launch": @@null)"), "invalid type: null, expected an object"},
      {"requirements null", root_with(R"("requirements": @@null)"),
       "invalid type: null, expected an object"},
      {"keys null", root_with(R"("keys": @@null)"), "invalid type: null, expected an object"},
      {"requires null",
       with_component(R"({"id": "c", "name": "C", "requires": @@null, "artifacts": []})"),
       "invalid type: null, expected an array"},
      {"components null",
       "{\n" + std::string(kRequiredRoot) + ",\n\"components\": @@null\n}",
       "invalid type: null, expected an array"},
      {"locations null", root_with(R"("locations": @@null)"),
       "invalid type: null, expected an object of strings"},
      {"a null mirror", with_artifact(R"({"file": "f", "method": "deb", "mirrors": ["a", @@null]})"),
       "invalid type: null, expected a string"},
      {"a null provider list", root_with(R"("keys": {"providers": @@null})"),
       "invalid type: null, expected an array"},
      // Other wrong types.
      {"mission as a string", root_with(R"("mission": @@"x")"),
       "invalid type: a string, expected an object or null"},
      {"writeJson as a list", with_post(R"({"label": "s", "writeJson": @@[]})"),
       "invalid type: an array, expected an object or null"},
      {"a record given as an array", root_with(R"("launch": @@["Open"])"),
       "invalid type: an array, expected an object"},
      {"a number in requires",
       with_component(R"({"id": "c", "name": "C", "requires": [@@1], "artifacts": []})"),
       "invalid type: a number, expected a string"},
      {"a location that is not a string", root_with(R"("locations": {"models": @@1})"),
       "invalid type: a number, expected a string"},
      {"the document is an array", "@@[]", "invalid type: an array, expected an object"},
      // Duplicates.
      {"id twice in a component",
       with_component(R"({"id": "c", "name": "C", @@"id": "d", "artifacts": []})"),
       "duplicate field `id`"},
      {"schema twice", root_with("@@\"schema\": 1"), "duplicate field `schema`"},
      {"gpu twice", root_with(R"("requirements": {"gpu": "nvidia", @@"gpu": "amd"})"),
       "duplicate field `gpu`"},
      {"merge twice",
       with_post(R"({"label": "s", "writeJson": {"path": "p", "merge": 1, @@"merge": 2}})"),
       "duplicate field `merge`"},
      {"a duplicate is refused even when its first value was null",
       root_with(R"("mission": null, @@"mission": {})"), "duplicate field `mission`"},
      // Missing required keys: reported at the closing brace.
      {"no schema", "{\n" + std::string(kRequiredRoot).substr(13) + ",\n\"components\": []\n@@}",
       "missing field `schema`"},
      {"Schema with a capital letter is unknown",
       "{\n\"Schema\": 1" + root_with("").substr(13, root_with("").size() - 15) + "\n@@}",
       "missing field `schema`"},
      {"no components", "{\n" + std::string(kRequiredRoot) + "\n@@}", "missing field `components`"},
      {"no platform id",
       "{\"schema\": 1, \"platform\": {\"name\": \"N\", \"os\": \"linux\", \"channel\": \"D\"@@}, "
       "\"remote\": {\"base\": \"b\"}, \"components\": []}",
       "missing field `id`"},
      {"no remote base",
       R"({"schema": 1, "platform": )" + std::string(kPlatform) +
           R"(, "remote": {@@}, "components": []})",
       "missing field `base`"},
      {"the first missing key in table order",
       with_component(R"({"artifacts": []@@})"), "missing field `id`"},
      {"no artifacts", with_component(R"({"id": "c", "name": "C"@@})"),
       "missing field `artifacts`"},
      {"an artifact without method", with_artifact(R"({"file": "f"@@})"), "missing field `method`"},
      {"a post step without label", with_post(R"({"run": ["x"]@@})"), "missing field `label`"},
      {"writeJson without merge", with_post(R"({"label": "s", "writeJson": {"path": "p"@@}})"),
       "missing field `merge`"},
      {"a key store without format", root_with(R"("keys": {"stores": [{"dir": "d"@@}]})"),
       "missing field `format`"},
      // Syntax, also inside skipped values.
      {"empty text", "@@", "EOF while parsing a value"},
      {"text that ends early", "{\"schema\": 1,@@", "EOF while parsing a value"},
      {"a second document after the first", root_with("") + "\n@@{}", "trailing characters"},
      {"text after the document", root_with("") + " @@x", "trailing characters"},
      {"a trailing comma", R"({"schema": 1, @@})", "expected a string key"},
      {"a broken value under an unknown key", root_with(R"("extra": [1, @@}])"), "expected value"},
      {"a misspelt literal", root_with(R"("brand": @@nul)"), "expected value"},
      {"a leading zero", root_with(R"("brand": @@01)"), "invalid number"},
      {"a missing colon", root_with(R"("brand" @@1)"), "expected `:`"},
      {"a missing comma", root_with(R"("brand": 1 @@"engage": 2)"), "expected `,` or `}`"},
      {"a raw control character in a string", root_with("\"release\": \"a@@\tb\""),
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"invalid UTF-8 in a string", root_with("\"release\": \"a@@\xC3(\""), "invalid UTF-8 in string"},
      {"an unpaired surrogate", root_with(R"("release": "a@@\ud800x")"),
       "unpaired surrogate in hex escape"},
      {"an unknown escape", root_with(R"("release": "a@@\q")"), "invalid escape"},
      {"a byte-order mark", "@@\xEF\xBB\xBF" + root_with(""), "expected value"},
      {"nesting beyond the limit", root_with("\"brand\": " + deep.substr(0, 127) + "@@" + deep.substr(127)),
       "nesting too deep"},
  };
  // Each row is unmarked, read, and must fail with exactly this message at exactly this position.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Marked doc = unmark(row.text);
    auto result = manifest::parse_manifest(doc.text);
    ASSERT_FALSE(result.has_value()) << doc.text;
    // Message, line and column are compared separately, so a failure shows which one differs.
    // to_string gives the full text for context.
    EXPECT_EQ(result.error().message, row.message);
    EXPECT_EQ(result.error().line, doc.line) << result.error().to_string();
    EXPECT_EQ(result.error().column, doc.column) << result.error().to_string();
  }
}

// A manifest lists at most 4,096 components (the page's own cap): one more
// refuses the whole document, with the count, at the first component past
// the cap, whatever the entries past it hold.
TEST(ManifestRead, AtMost4096Components) {
  // The cap is pinned here so that the counts in the messages below follow from it.
  ASSERT_EQ(manifest::kMaxComponents, 4096u);
  // Builds a components list of count entries. The marker goes before the entry at index 4096, the
  // first one past the cap, and from there on past_the_cap, when given, replaces the normal
  // entries.
  const auto listing = [](std::size_t count, std::string_view past_the_cap) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) list += ",\n";
      // The marker is added after the ",\n" separator, so it points at the first character of the
      // entry rather than at the comma.
      if (i == manifest::kMaxComponents) list += "@@";
      // A non-empty past_the_cap such as "0" is not a component object at all. The count error
      // must still win over a type error in those entries.
      if (i >= manifest::kMaxComponents && !past_the_cap.empty()) {
        list += past_the_cap;
      } else {
        list += R"({"id": "c)" + std::to_string(i) + R"(", "name": "C", "artifacts": []})";
      }
    }
    return "{\n" + std::string(kRequiredRoot) + ",\n\"components\": [\n" + list + "\n]\n}";
  };

  // Exactly at the cap the document reads, and the last id shows no entry was dropped.
  const Manifest m = read_ok(listing(4096, ""));
  ASSERT_EQ(m.components.size(), 4096u);
  EXPECT_EQ(m.components.back().id, "c4095");

  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each message carries the full count, so the reader goes on counting to the end of the array.
  // The position is still that of the first entry past the cap.
  const Row rows[] = {
      {"one more", listing(4097, ""),
       "this manifest lists 4097 components; this installer takes at most 4096"},
      {"5,000", listing(5000, ""),
       "this manifest lists 5000 components; this installer takes at most 4096"},
      {"entries past the cap that are no components", listing(4100, "0"),
       "this manifest lists 4100 components; this installer takes at most 4096"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Marked doc = unmark(row.text);
    auto result = manifest::parse_manifest(doc.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, row.message);
    EXPECT_EQ(result.error().line, doc.line) << result.error().to_string();
    EXPECT_EQ(result.error().column, doc.column) << result.error().to_string();
  }
  // Past the cap the text is still read as JSON: a fault there is the fault.
  auto broken = manifest::parse_manifest(unmark(listing(4098, "[1,}")).text);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "expected value");
}

TEST(ManifestRead, ErrorTextCarriesLineAndColumn) {
  const std::string text = "{\n  \"schema\": 1,\n  \"schema\": 2\n}";
  auto result = manifest::parse_manifest(text);
  ASSERT_FALSE(result.has_value());
  // to_string joins the message and the position as "<message> at line L column C".
  EXPECT_EQ(result.error().to_string(), "duplicate field `schema` at line 3 column 3");
}

TEST(ManifestFindComponent, FirstComponentWithTheId) {
  // Two components share id "a". The lookup must return the first one in list order, so its name
  // is "First".
  const Manifest m = read_ok(with_component(R"({"id": "a", "name": "First", "artifacts": []},
                                               {"id": "b", "name": "B", "artifacts": []},
                                               {"id": "a", "name": "Second", "artifacts": []})"));
  const Component* found = manifest::find_component(m.components, "a");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "First");
  // The result is compared by address, so find_component must point into the vector it was given,
  // not at a copy.
  EXPECT_EQ(manifest::find_component(m.components, "b"), &m.components[1]);
  // Ids are compared exactly: a different case, an empty id or an empty list all yield nullptr.
  EXPECT_EQ(manifest::find_component(m.components, "A"), nullptr);
  EXPECT_EQ(manifest::find_component(m.components, ""), nullptr);
  EXPECT_EQ(manifest::find_component({}, "a"), nullptr);
}

}  // namespace manifest_read_test
}  // namespace veltrane::installer
