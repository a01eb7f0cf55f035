// The built-in DGX Spark manifest: the compiled-in text, its values, and the
// stop on a built-in text that does not read.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {
namespace {

std::string repository_file(const std::string& relative) {
  // Opens the path two directories above the VELTRANE_TEST_FIXTURES directory in binary mode, so
  // line endings are not translated and bytes can be compared exactly. A file that cannot be
  // opened reads as an empty string rather than failing, so callers must check for empty
  // themselves.
  std::ifstream in(std::string(VELTRANE_TEST_FIXTURES) + "/../../" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_lower_hex_digest(const std::string& text) {
  // Only exactly 64 characters can pass. Each one must be 0-9 or a-f, so an upper-case digit such
  // as 'A' fails, and the digest has to be written in lower case.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The compiled-in text must equal the repository's platform file byte for byte. Changing either
// one without the other fails here.
TEST(BuiltinManifest, CompiledTextIsThePlatformFile) {
  const std::string file = repository_file("platforms/dgx/manifest.json");
  // An unopened file reads as empty. Stopping here reports a missing file instead of a long,
  // misleading text mismatch.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(manifest::embedded_manifest_text(), file);
}

TEST(BuiltinManifest, DocumentLevelValues) {
  // Every value below comes from the compiled-in text through the same reader that parse_manifest
  // uses.
  const Manifest m = manifest::embedded_manifest();
  EXPECT_EQ(m.schema, 1u);
  EXPECT_EQ(m.release, "2026.10.25-dgx.1");
  EXPECT_EQ(m.platform, (Platform{"dgx", "Orvalis for DGX Spark", "DGX Spark Edition", "linux",
                                  {"aarch64"}, "DGX"}));
  // rfind with start position 0 can only match at index 0, so this is a starts-with check. Only
  // the scheme and the trailing path are pinned, which lets the host change; the streamed value
  // shows the actual base on failure.
  EXPECT_EQ(m.remote.base.rfind("https://", 0), 0u) << m.remote.base;
  EXPECT_TRUE(m.remote.base.ends_with("/Orvalis/")) << m.remote.base;
  EXPECT_EQ(m.remote.manifest, "manifest.json");
  // These are the same values the reader fills in when the keys are left out, as
  // ManifestRead.LeastDocumentTakesEveryDefault shows.
  EXPECT_EQ(m.remote.timeout_ms, 1500u);
  // Requirements is compared as one aggregate. Each optional the manifest leaves out must read as
  // nullopt, not only the three numbers and the one string given.
  EXPECT_EQ(m.requirements, (Requirements{64.0, 128.0, 80.0, std::nullopt, std::nullopt,
                                          std::string("nvidia"), std::nullopt}));
  EXPECT_EQ(m.locations,
            (std::map<std::string, std::string>{{"models", "/var/lib/veltrane/models"}}));
  // Launch is compared whole: two empty lists, a four-entry candidate list whose order matters,
  // and no url.
  EXPECT_EQ(m.launch, (Launch{"Open Orvalis", {}, {},
                              {"/usr/bin/orvalis", "/usr/bin/Orvalis", "/usr/bin/veltrane-runtime",
                               "orvalis"},
                              std::nullopt}));
  // The data-directory placeholder in the last value stays as literal text. The reader does not
  // expand placeholders.
  EXPECT_EQ(m.mission, (MissionCfg{std::string("http://127.0.0.1:8088/v1/jobs"),
                                   std::string("http://127.0.0.1:8088/health"),
                                   std::string("/var/lib/veltrane/proxy-token"),
                                   std::string("quiet"), std::string("{data}/first-mission.json")}));
}

TEST(BuiltinManifest, Brand) {
  // brand is free JSON and is copied out whole. Most keys are pinned exactly, but lead is only
  // required to be a string, so its wording can change.
  const json brand = manifest::embedded_manifest().brand;
  EXPECT_EQ(brand["installerName"], "Orvalis DGX Setup");
  EXPECT_EQ(brand["pill"], "DGX SPARK");
  ASSERT_TRUE(brand["headline"].is_array());
  ASSERT_EQ(brand["headline"].size(), 2u);
  EXPECT_EQ(brand["headline"][0], "A petaflop on your desk.");
  EXPECT_TRUE(brand["lead"].is_string());
  EXPECT_EQ(brand["cta"], "Install & wake the fleet");
  EXPECT_EQ(brand["machineVerb"], "Your Spark");
  // Comparing against parsed JSON checks both the element order and that each element is a string.
  EXPECT_EQ(brand["doneHeadline"], json::parse(R"(["The fleet", "is awake."])"));
  EXPECT_EQ(brand["accent"], "#9fe0b3");
  EXPECT_EQ(brand["accent2"], "#5b8cff");
}

TEST(BuiltinManifest, Components) {
  // One Row per component in manifest order. It holds only the fields that differ between
  // components; min_vram_gb, group and pick are the same for all eight and are checked as
  // constants inside the loop.
  struct Row {
    const char* id;
    const char* name;
    const char* kind;
    bool required, default_, background, prefetch;
    int priority;
    std::vector<std::string> requires_;
    std::optional<double> min_ram_gb;
    std::optional<std::string> fallback_with;
    const char* lane;
  };
  // Rows are matched to components by index, so their order must follow the manifest. A {} entry
  // stands for an empty requires list or an absent optional.
  const Row rows[] = {
      {"runtime", "Orvalis + runtime", "app", true, true, false, false, 10, {}, {}, "media-runtime", "anchor"},
      {"starter-brain", "Starter brain", "models", false, true, false, true, 20, {}, {}, {}, "swift"},
      {"memory-index", "Memory index", "models", false, true, false, true, 21, {}, {}, {}, "verifier"},
      {"lane-qwen35", "Qwen 3.6 35B-A3B", "models", false, true, true, true, 30, {}, 48.0, {}, "reasoner"},
      {"lane-gptoss", "gpt-oss 20B", "models", false, true, true, true, 31, {}, 48.0, {}, "generalist"},
      {"lane-llama3b", "Llama 3.2 3B", "models", false, true, true, true, 32, {}, {}, {}, "workhorse"},
      {"media-runtime", "Media studio", "runtime", false, true, true, true, 50, {}, {}, {}, "vision"},
      {"paint-3d", "3D Paint", "models", false, true, true, false, 60, {"media-runtime"}, {}, {}, "deep"},
  };
  const Manifest m = manifest::embedded_manifest();
  // Asserting the count first keeps m.components[i] in bounds when the manifest gains or loses a
  // component.
  ASSERT_EQ(m.components.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const Component& c = m.components[i];
    // Each failure inside the loop is labelled with the row's id, so a mismatch names its
    // component.
    SCOPED_TRACE(row.id);
    EXPECT_EQ(c.id, row.id);
    EXPECT_EQ(c.name, row.name);
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.required, row.required);
    EXPECT_EQ(c.default_, row.default_);
    EXPECT_EQ(c.background, row.background);
    EXPECT_EQ(c.prefetch, row.prefetch);
    EXPECT_EQ(c.priority, row.priority);
    EXPECT_EQ(c.requires_, row.requires_);
    EXPECT_EQ(c.min_ram_gb, row.min_ram_gb);
    EXPECT_FALSE(c.min_vram_gb.has_value());
    EXPECT_FALSE(c.group.has_value());
    EXPECT_EQ(c.pick, "all");
    EXPECT_EQ(c.fallback_with, row.fallback_with);
    // ui is free JSON. Only its lane entry is compared per row; runtime's highlights are pinned
    // separately below.
    EXPECT_EQ(c.ui["lane"], row.lane);
    // Every component must carry some tagline, even though only runtime's text is pinned exactly.
    EXPECT_FALSE(c.tagline.empty());
  }
  const Component* runtime = manifest::find_component(m.components, "runtime");
  // find_component yields nullptr when no id matches, so this assertion must come before any
  // dereference.
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->tagline, "veltraned service · cockpit · llama.cpp CUDA");
  EXPECT_EQ(runtime->ui["highlights"],
            json::parse(R"(["systemd service, starts on boot", "OpenAI API · 127.0.0.1:8088",
                            "CUDA 13 · GB10 sm_121a"])"));
  ASSERT_EQ(runtime->post.size(), 1u);
  // The expected step is built field by field. Members not set keep PostStep's defaults, so the
  // equality also requires run, os, elevated and write_json to be unset in the manifest.
  PostStep wake;
  wake.label = "Waking the runtime";
  wake.health = "http://127.0.0.1:8088/health";
  wake.timeout_sec = 90u;
  wake.optional = true;
  EXPECT_EQ(runtime->post[0], wake);
  // Only runtime may carry post steps; any other component with one fails and is named by its id.
  for (const Component& c : m.components) {
    if (c.id != "runtime") {
      EXPECT_TRUE(c.post.empty()) << c.id;
    }
  }
}

TEST(BuiltinManifest, Artifacts) {
  // One Row per artifact in flattened order: components in manifest order, then each component's
  // artifacts in order. hub_repository is nullptr for packages and is only read in the model-file
  // branch.
  struct Row {
    const char* component;
    const char* file;
    const char* method;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> approx_size;
    const char* label;
    const char* hub_repository;  // store artifacts only
  };
  // Each row sets exactly one of size and approx_size. Packages and the two smallest model files
  // have exact sizes; the three lane models have approximate ones.
  const Row rows[] = {
      {"runtime", "veltrane-runtime_1.5.1-1_arm64.deb", "deb", 98211932u, {}, "veltrane-runtime 1.5.1 · core daemon", nullptr},
      {"runtime", "Orvalis_1.5.1_arm64.deb", "deb", 14257342u, {}, "Orvalis 1.5.1 · cockpit", nullptr},
      {"starter-brain", "Llama-3.2-1B-Instruct-Q4_K_M.gguf", "store", 807694464u, {}, "Llama 3.2 1B Instruct · Q4_K_M", "Llama-3.2-1B-Instruct-GGUF"},
      {"memory-index", "nomic-embed-text-v1.5.Q8_0.gguf", "store", 146146432u, {}, "nomic-embed-text v1.5 · Q8_0", "nomic-embed-text-v1.5-GGUF"},
      {"lane-qwen35", "Qwen3.6-35B-A3B-UD-Q4_K_XL.gguf", "store", {}, 22850000000u, "Qwen3.6 35B-A3B · UD-Q4_K_XL", "Qwen3.6-35B-A3B-MTP-GGUF"},
      {"lane-gptoss", "gpt-oss-20b-MXFP4.gguf", "store", {}, 12110000000u, "gpt-oss 20B · MXFP4", "gpt-oss-20b-GGUF"},
      {"lane-llama3b", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", "store", {}, 2020000000u, "Llama 3.2 3B Instruct · Q4_K_M", "Llama-3.2-3B-Instruct-GGUF"},
      {"media-runtime", "veltrane-media-runtime_1.5.1-1_arm64.deb", "deb", 5098332818u, {}, "veltrane-media-runtime 1.5.1", nullptr},
      {"paint-3d", "veltrane-media-paint-encoder_1.5.1-1_arm64.deb", "deb", 4207843438u, {}, "DINOv2 giant encoder", nullptr},
      {"paint-3d", "veltrane-media-paint_1.5.1-1_arm64.deb", "deb", 6362425408u, {}, "Hunyuan3D-Paint 2.1", nullptr},
  };
  const Manifest m = manifest::embedded_manifest();
  // Each artifact is paired with its owner's id, so the flattened list can be checked against rows
  // and a misplaced artifact is caught even when its file name is right.
  std::vector<std::pair<std::string, Artifact>> artifacts;
  for (const Component& c : m.components) {
    for (const Artifact& a : c.artifacts) artifacts.emplace_back(c.id, a);
  }
  // A count mismatch stops the test before artifacts[i] could go out of bounds.
  ASSERT_EQ(artifacts.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const auto& [component, a] = artifacts[i];
    SCOPED_TRACE(row.file);
    EXPECT_EQ(component, row.component);
    EXPECT_EQ(a.file, row.file);
    EXPECT_EQ(a.method, row.method);
    EXPECT_EQ(a.size, row.size);
    EXPECT_EQ(a.approx_size, row.approx_size);
    // Wrapping the row's label in an optional makes an absent label fail, rather than comparing as
    // empty.
    EXPECT_EQ(a.label, std::optional<std::string>(row.label));
    EXPECT_FALSE(a.url.has_value());
    EXPECT_TRUE(a.args.empty());
    EXPECT_FALSE(a.owner.has_value());
    // The branch follows the method that was read. A package whose method is misspelt is therefore
    // held to the model-file rules and fails there.
    if (a.method == "deb") {
      // Packages come from the payload, the cache or the feed, and are checked.
      EXPECT_FALSE(a.dest.has_value());
      EXPECT_TRUE(a.mirrors.empty());
      ASSERT_TRUE(a.sha256.has_value());
      EXPECT_TRUE(is_lower_hex_digest(*a.sha256)) << *a.sha256;
    } else {
      // Model files: the feed first, then one model-hub mirror.
      EXPECT_EQ(a.dest, std::optional<std::string>("{models}"));
      EXPECT_FALSE(a.sha256.has_value());
      ASSERT_EQ(a.mirrors.size(), 1u);
      // The suffix has the form "/R/resolve/main/F?download=true" for hub repository R and file F.
      // Only this suffix and the https prefix are checked, so the mirror's host is left free.
      const std::string suffix =
          std::string("/") + row.hub_repository + "/resolve/main/" + row.file + "?download=true";
      EXPECT_EQ(a.mirrors[0].rfind("https://", 0), 0u) << a.mirrors[0];
      EXPECT_TRUE(a.mirrors[0].ends_with(suffix)) << a.mirrors[0];
    }
  }
}

TEST(BuiltinManifest, KeysAndEngage) {
  const Manifest m = manifest::embedded_manifest();
  struct Provider {
    const char* id;
    const char* label;
    const char* color;
  };
  // Providers are matched by index, so their listed order is part of what is pinned.
  const Provider providers[] = {
      {"nvidia", "NVIDIA", "#76B900"},       {"anthropic", "Anthropic", "#D97757"},
      {"openai", "OpenAI", "#10A37F"},       {"google", "Google Gemini", "#4285F4"},
      {"openrouter", "OpenRouter", "#B07BFF"}, {"xai", "xAI", "#E8E4DA"},
      {"opencode-go", "OpenCode Go", "#FFB86B"},
  };
  // The assertion keeps providers[i] and m.keys.providers[i] in step before indexing.
  ASSERT_EQ(m.keys.providers.size(), std::size(providers));
  for (std::size_t i = 0; i < std::size(providers); ++i) {
    SCOPED_TRACE(providers[i].id);
    const json& p = m.keys.providers[i];
    EXPECT_EQ(p["id"], providers[i].id);
    EXPECT_EQ(p["label"], providers[i].label);
    EXPECT_EQ(p["color"], providers[i].color);
    // hint must be a string for every provider. Its text is pinned only for the last one below.
    ASSERT_TRUE(p["hint"].is_string());
    // Only the first provider may carry a note key: contains must be true at index 0 and false at
    // every other index.
    EXPECT_EQ(p.contains("note"), i == 0);
  }
  EXPECT_EQ(m.keys.providers[6]["hint"], "key");

  // Each store is compared as a whole aggregate. The first alone has a directory, a restart
  // command and a true flag before its label; the other two differ from each other only in format
  // and label.
  ASSERT_EQ(m.keys.stores.size(), 3u);
  EXPECT_EQ(m.keys.stores[0],
            (KeyStoreTarget{"vtke", std::string("/var/lib/veltrane"), false, std::nullopt, false,
                            {"systemctl", "restart", "veltraned"}, true,
                            std::string("veltraned key store (encrypted)")}));
  EXPECT_EQ(m.keys.stores[1], (KeyStoreTarget{"claude-code", std::nullopt, false, std::nullopt,
                                              true, {}, false, std::string("Claude Code")}));
  EXPECT_EQ(m.keys.stores[2], (KeyStoreTarget{"opencode", std::nullopt, false, std::nullopt, true,
                                              {}, false, std::string("opencode")}));

  // engage is free JSON. Only the list sizes and one entry from each list are pinned.
  ASSERT_EQ(m.engage["missions"].size(), 4u);
  EXPECT_EQ(m.engage["missions"][0],
            "Race every model on this Spark and rank them for coding, writing and math");
  ASSERT_EQ(m.engage["facts"].size(), 4u);
  EXPECT_EQ(m.engage["facts"][3],
            "Over SSH? Run this installer with --headless: same engine, progress in your terminal.");
  // The reader accepts a keysFirst key, as the every-field fixture shows, but the built-in text
  // must not set it.
  EXPECT_FALSE(m.engage.contains("keysFirst"));
}

// The text leaves out false flags and the runtime's `default`.
TEST(BuiltinManifest, TextLeavesOutFalseFlags) {
  // The raw JSON is parsed instead of the Manifest, because the typed reader fills in defaults and
  // would hide whether a key was written at all.
  const json raw = json::parse(std::string(manifest::embedded_manifest_text()));
  for (const json& c : raw["components"]) {
    SCOPED_TRACE(c["id"].get<std::string>());
    // required, background and prefetch read as false when absent. A flag that is present must
    // therefore be true, since writing false would only repeat the default.
    for (const char* flag : {"required", "background", "prefetch"}) {
      if (c.contains(flag)) {
        EXPECT_EQ(c[flag], true) << flag;
      }
    }
    // default reads as true when absent. runtime relies on that and leaves the key out, while
    // every other component writes it as true.
    if (c["id"] == "runtime") {
      EXPECT_FALSE(c.contains("default"));
    } else {
      EXPECT_EQ(c["default"], true);
    }
  }
}

TEST(BuiltinManifest, EachReadIsAFreshEqualManifest) {
  // Clearing one copy's components must not change what a later call returns. Each call yields its
  // own value, not a reference to shared state.
  Manifest first = manifest::embedded_manifest();
  first.components.clear();
  EXPECT_EQ(manifest::embedded_manifest().components.size(), 8u);
}

TEST(BuiltinManifestDeathTest, UnreadableBuiltinTextStopsTheProcess) {
  // parse_builtin ends the process instead of returning an error. The message is a fixed prefix
  // followed by the reader's own text and position, and it is matched as a regular expression
  // against the dying process's error output.
  EXPECT_DEATH((void)manifest::parse_builtin("{}"),
               "embedded manifest is validated at build time: missing field `schema` at line 1 "
               "column 2");
  EXPECT_DEATH((void)manifest::parse_builtin(""),
               "embedded manifest is validated at build time: EOF while parsing a value at line 1 "
               "column 1");
}

}  // namespace
}  // namespace veltrane::installer
