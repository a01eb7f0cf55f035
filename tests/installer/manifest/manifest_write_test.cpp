// Writing a manifest back as JSON, reading what was written, and the deep copy.
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {
namespace manifest_write_test {

// Reads the whole fixture in binary mode below the folder named by VELTRANE_TEST_FIXTURES. A file
// that cannot be opened gives an empty string, which then fails in the parser rather than here.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VELTRANE_TEST_FIXTURES) + "/installer/manifest/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A parse failure is recorded as a non-fatal failure that carries the parser's error text. A
// default Manifest is then returned so the calling test keeps running and reports its own
// mismatches too.
Manifest read_ok(std::string_view text) {
  auto result = manifest::parse_manifest(text);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
  return result ? *result : Manifest{};
}

// Names come back in the order object.items() walks them, so a test comparing this vector is also
// checking the object's key order.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The smallest document the parser accepts: only the required fields, one component with one
// artifact and one post step, one key store and an empty mission. The component also carries an
// unknown "extra" key, which must be accepted on read.
constexpr const char* kLeast = R"({
  "schema": 1,
  "platform": {"id": "dgx", "name": "N", "os": "linux", "channel": "DGX"},
  "remote": {"base": "http://127.0.0.1:9/"},
  "components": [{"id": "c", "name": "C", "extra": 1,
                  "artifacts": [{"file": "f", "method": "store"}],
                  "post": [{"label": "s"}]}],
  "keys": {"stores": [{"format": "vtke"}]},
  "mission": {}
})";

// Every field the input leaves out is still written, either with its default or as null. Examples
// are priority 50, pick "all", timeoutMs 1500 and manifest "manifest.json". An empty mission
// object comes back as an object whose five fields are all null.
TEST(ManifestWrite, EveryFieldIsWrittenWithDefaultsAndNulls) {
  const json out = read_ok(kLeast).to_json();
  // Keys are held sorted; every record shows all of its fields.
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"brand", "components", "engage", "keys", "launch", "locations",
                                      "mission", "platform", "release", "remote", "requirements",
                                      "schema"}));
  EXPECT_EQ(out["platform"], json::parse(R"({"id": "dgx", "name": "N", "edition": "", "os": "linux",
                                             "arch": [], "channel": "DGX"})"));
  EXPECT_EQ(out["remote"], json::parse(R"({"base": "http://127.0.0.1:9/",
                                           "manifest": "manifest.json", "timeoutMs": 1500})"));
  EXPECT_EQ(out["requirements"],
            json::parse(R"({"minRamGb": null, "recommendedRamGb": null, "minDiskGb": null,
                            "appleGenMin": null, "appleGenMax": null, "gpu": null,
                            "otherwiseSuggest": null})"));
  EXPECT_EQ(out["locations"], json::object());
  EXPECT_EQ(out["release"], "");
  EXPECT_TRUE(out["brand"].is_null());
  EXPECT_TRUE(out["engage"].is_null());
  EXPECT_EQ(out["components"][0],
            json::parse(R"({"id": "c", "name": "C", "tagline": "", "description": "", "kind": "app",
                            "required": false, "default": true, "background": false,
                            "prefetch": false, "priority": 50, "requires": [], "minRamGb": null,
                            "minVramGb": null, "group": null, "pick": "all", "fallbackWith": null,
                            "artifacts": [{"file": "f", "url": null, "mirrors": [], "sha256": null,
                                           "size": null, "approxSize": null, "method": "store",
                                           "dest": null, "args": [], "owner": null,
                                           "label": null}],
                            "post": [{"label": "s", "os": null, "run": [], "elevated": false,
                                      "health": null, "timeoutSec": null, "writeJson": null,
                                      "optional": false}],
                            "ui": null})"));
  // Pins the component to exactly 19 written fields. The unknown "extra" key is not one of them,
  // and adding a field to the component record means updating this count and the object above.
  EXPECT_EQ(out["components"][0].size(), 19u);
  EXPECT_EQ(out["launch"], json::parse(R"({"label": "", "windows": [], "macos": [], "linux": [],
                                           "url": null})"));
  EXPECT_EQ(out["keys"], json::parse(R"({"providers": [], "stores": [{"format": "vtke", "dir": null,
                                          "elevated": false, "owner": null, "optIn": false,
                                          "afterWrite": [], "afterWriteElevated": false,
                                          "label": null}]})"));
  EXPECT_EQ(out["mission"], json::parse(R"({"api": null, "health": null, "tokenFile": null,
                                            "window": null, "file": null})"));
}

// An absent mission is still written, as a null value rather than a missing key, so the top-level
// key list stays the same.
TEST(ManifestWrite, AbsentMissionIsNull) {
  Manifest m = read_ok(kLeast);
  m.mission.reset();
  EXPECT_TRUE(m.to_json()["mission"].is_null());
}

// dump_json writes compactly, so the searches below match exact text. The fixture's size is the
// largest unsigned 64-bit value, which must come out unrounded. A negative priority must keep its
// sign.
TEST(ManifestWrite, NumbersKeepTheirKinds) {
  const Manifest m = read_ok(read_fixture("every-field.json"));
  const std::string text = dump_json(m.to_json());
  // Whole numbers of number fields carry a decimal point; integers do not.
  EXPECT_NE(text.find(R"("minRamGb":48.0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("recommendedRamGb":96.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("priority":-5)"), std::string::npos);
  EXPECT_NE(text.find(R"("size":18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"("timeoutMs":250})"), std::string::npos);
  EXPECT_NE(text.find(R"("schema":7})"), std::string::npos);
}

// Unknown keys in typed records are dropped on write. Free-form values such as brand, a
// component's ui, a key provider and engage are kept verbatim, nested unknown keys included.
// Together the four searches show that both rules hold at once.
TEST(ManifestWrite, UnknownKeysAreNotWrittenBackButStayInsideFreeValues) {
  const std::string text = dump_json(read_ok(read_fixture("every-field.json")).to_json());
  EXPECT_EQ(text.find("\"extra\""), std::string::npos) << text;
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_NE(text.find(R"("custom":{"kept":true})"), std::string::npos);  // brand
  EXPECT_NE(text.find(R"("unknown":{"stays":1})"), std::string::npos);   // ui
  EXPECT_NE(text.find(R"("custom":1)"), std::string::npos);              // a provider
  EXPECT_NE(text.find(R"("custom":"kept")"), std::string::npos);         // engage
}

// JSON has no representation for infinity or NaN, so such numbers are written as null instead of
// producing invalid text.
TEST(ManifestWrite, NonFiniteNumberIsWrittenAsNull) {
  Manifest m = read_ok(kLeast);
  m.requirements.min_ram_gb = std::numeric_limits<double>::infinity();
  m.components[0].min_vram_gb = std::nan("");
  const json out = m.to_json();
  EXPECT_TRUE(out["requirements"]["minRamGb"].is_null());
  EXPECT_TRUE(out["components"][0]["minVramGb"].is_null());
}

// Each source is parsed, written, parsed again and compared. The second write must match the first
// byte for byte, so writing is stable after one pass.
TEST(ManifestWrite, WritingThenReadingGivesAnEqualManifest) {
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"least document", kLeast},
      {"every field", read_fixture("every-field.json")},
      {"built-in manifest", std::string(manifest::embedded_manifest_text())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Manifest original = read_ok(row.text);
    const std::string written = dump_json(original.to_json());
    auto again = manifest::parse_manifest(written);
    // On failure, the written text is printed too, so the offending output can be seen directly.
    ASSERT_TRUE(again.has_value()) << again.error().to_string() << "\n" << written;
    EXPECT_EQ(*again, original);
    EXPECT_EQ(dump_json(again->to_json()), written);
  }
}

// A deep copy: every mutation below reaches into nested containers, free-form JSON, an optional
// post step's write_json or the optional mission. Any storage shared with the source would show up
// as a change in the original.
TEST(ManifestClone, CopySharesNothingWithTheSource) {
  const Manifest original = read_ok(read_fixture("every-field.json"));
  Manifest copy = original.clone();
  ASSERT_EQ(copy, original);

  copy.release += "-changed";
  copy.platform.arch.push_back("riscv64");
  copy.brand["custom"]["kept"] = false;
  copy.locations["models"] = "/elsewhere";
  copy.components[0].artifacts[0].mirrors.clear();
  copy.components[0].post[0].write_json->merge["a"]["b"].push_back(3);
  copy.components[0].ui["lane"] = "other";
  copy.keys.providers[0]["id"] = "x";
  copy.mission->window = "quiet";
  copy.engage["missions"].clear();

  // The original is compared with a fresh parse of the same fixture, not with itself. This catches
  // a clone that shares storage and so silently changed the const original as well.
  const Manifest reread = read_ok(read_fixture("every-field.json"));
  EXPECT_EQ(original, reread);
  EXPECT_NE(copy, original);
}

}  // namespace manifest_write_test
}  // namespace veltrane::installer
