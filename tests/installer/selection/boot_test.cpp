/*
 * Tests for building the installer's boot reply, which tells the window what it needs to start.
 * The reply covers whether a live manifest from the installer feed replaces the built-in one,
 * which folder's free space the profile shows, how each component's size and source are found,
 * what is recommended, and the table-driven fits and eligibility checks. The Boot fixture points
 * the sandbox and the feed URL at a temporary folder and a local FeedServer whose answer each test
 * sets with serve(). make() parses manifest text into an engine that reports to a recording sink.
 * Fixed probes stand in for the machine and disk probes so every figure is known in advance.
 */
#include "veltrane/installer/selection/boot.hpp"

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "selection_cases.hpp"
#include "test_env.hpp"

namespace veltrane::installer {
namespace boot_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FeedServer;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

// A fixed machine whose 61.6 GB of memory sits just under the 64 GB minimums used below, and whose
// 100.5/500 GB disk figures differ from the disk probe's 42/84, so a test can tell which of the
// two reached the reply.
Profile fixed_profile() {
  Profile p;
  p.os = "linux";
  p.os_version = "Linux 12 Debian GNU/Linux";
  p.arch = "x86_64";
  p.hostname = "box";
  p.cpu = "Test CPU";
  p.cores = 8;
  p.ram_gb = 61.6;
  p.gpus = {Gpu{"NVIDIA RTX", 24.0}};
  p.disk_free_gb = 100.5;
  p.disk_total_gb = 500.0;
  return p;
}

// The machine probe ignores the models folder it is given and returns the profile as is, while the
// disk probe answers 42 GB free of 84 for any folder.
engine::BootProbes fixed_probes(Profile profile = fixed_profile()) {
  engine::BootProbes probes;
  probes.machine = [profile](const std::string&) { return profile; };
  probes.disk = [](const std::string&) { return probe::DiskSpace{42.0, 84.0}; };
  return probes;
}

class Boot : public ::testing::Test {
 protected:
  // The offline and autoplay variables are removed rather than left to the caller's environment,
  // so only a test's own set() turns them on; the feed URL sends every live-manifest request to
  // server_.
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string())
        .set("VELTRANE_OFFLINE", std::nullopt)
        .set("VELTRANE_AUTOPLAY", std::nullopt)
        .set("VELTRANE_INSTALLERS_URL", server_.base());
    fs::create_directories(tmp_ / "payload");
  }

  // The engine uses sink_ as it is at this call, so a test that swaps sink_ must do so before
  // make() for the new engine to report there.
  std::shared_ptr<Engine> make(const std::string& text) {
    return testing::test_engine(testing::parse_or_fail(text), tmp_ / "payload", sink_);
  }

  // The feed's answer for the live manifest.
  FeedServer::Reply live_reply_ = {404, "", 0ms};
  // live_reply_ and this mutex are declared before server_, so both exist before the server can
  // call the handler, and both outlive it when members are destroyed in reverse order.
  std::mutex reply_mutex_;
  FeedServer server_{[this](const std::string&) {
    std::lock_guard lock(reply_mutex_);
    return live_reply_;
  }};
  // Holds the lock while replacing the reply, because the server's handler reads live_reply_ under
  // the same mutex.
  void serve(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(reply_mutex_);
    live_reply_ = {status, std::move(body), delay};
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// The one built-in component "app"; a reply whose first component is still "app" shows that the
// live manifest was not adopted.
const char* kBuiltinComponents = R"([{"id":"app","name":"App","artifacts":[]}])";

// The built-in release is 2026.5 and the live one is 2025.1; same platform and schema are enough,
// since an older release is still taken.
TEST_F(Boot, AdoptsALiveManifestOfTheSameEditionEvenWhenOlder) {
  auto e = make(testing::manifest_text(kBuiltinComponents, "", "dgx", 1, "2026.5"));
  serve(200, testing::manifest_text(R"([{"id":"live","name":"Live","artifacts":[]}])",
                                    R"(,"locations":{"models":"{data}/live-models"})", "dgx", 1,
                                    "2025.1"));
  const json reply = engine::build_boot_info(*e, fixed_probes());

  // The platform id "dgx" is asked for as the upper-case path /DGX/manifest.json, and only once.
  EXPECT_EQ(server_.request_lines(), std::vector<std::string>{"GET /DGX/manifest.json HTTP/1.1"});
  EXPECT_EQ(reply["manifest"]["release"], "2025.1");
  EXPECT_EQ(reply["components"][0]["id"], "live");
  const std::string data = (tmp_ / "sandbox").string() + "/data/Veltrane";
  // "{data}" in the live manifest's locations expands to the sandbox data folder,
  // <sandbox>/data/Veltrane.
  EXPECT_EQ(reply["dirs"]["models"], data + "/live-models");
  EXPECT_EQ(engine::dirs(*e).models, data + "/live-models");
  EXPECT_EQ(engine::manifest(*e).release, "2025.1");
  const auto logs = sink_->events("engine:log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].payload["text"], "Using live manifest 2025.1 from the Veltrane installer feed");
  EXPECT_EQ(logs[0].payload["level"], "info");
  EXPECT_TRUE(logs[0].payload["comp"].is_null());
  // The live manifest's models folder is measured (the machine probe
  // measured the built-in one).
  Profile measured = fixed_profile();
  measured.disk_free_gb = 42.0;
  measured.disk_total_gb = 84.0;
  // The stored profile keeps the machine probe's other figures but takes its disk figures, 42/84,
  // from the disk probe of the live models folder.
  EXPECT_EQ(e->profile.copy(), measured);
}

// The profile's free space is that of the models folder in force. The
// machine probe measures the built-in models folder while the feed is asked;
// a live manifest that names another models folder has its space measured
// there (a 1 MB file system is not shown as the built-in folder's disk), one
// whose folder's space is not known has none, and one that names the
// built-in folder keeps the probe's figures.
TEST_F(Boot, TheFreeSpaceIsTheModelsFolderThatTheLiveManifestNames) {
  // Each row serves a live manifest with its own locations and checks the models folder and disk
  // figures that result.
  const std::string data = (tmp_ / "sandbox").string() + "/data/Veltrane";
  struct Row {
    std::string name;
    std::string locations;  // the live manifest's
    std::string models;
    json free;
    json total;
  };
  const std::vector<Row> rows = {
      {"another folder", R"(,"locations":{"models":"{data}/live-models"})", data + "/live-models", 0.5, 1.0},
      {"another folder for Linux", R"(,"locations":{"models":"/srv/m","models.linux":"{data}/live-models"})",
       data + "/live-models", 0.5, 1.0},
      {"a folder whose space is not known", R"(,"locations":{"models":"{data}/unknown"})", data + "/unknown",
       nullptr, nullptr},
      {"the built-in folder", R"(,"locations":{"models":"{data}/models"})", data + "/models", 100.5, 500.0},
      {"no folder", "", data + "/models", 100.5, 500.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = make(testing::manifest_text(kBuiltinComponents, "", "dgx", 1, "2026.5"));
    serve(200, testing::manifest_text(R"([{"id":"live","name":"Live","artifacts":[]}])", row.locations, "dgx", 1,
                                      "2026.6"));
    std::vector<std::string> probed;
    engine::BootProbes probes = fixed_probes();
    // Records every folder the machine probe is asked about; only the built-in <data>/models is
    // expected, whatever the live manifest names.
    probes.machine = [&probed](const std::string& models) {
      probed.push_back(models);
      return fixed_profile();
    };
    probes.disk = [&data](const std::string& folder) -> probe::DiskSpace {
      if (folder == data + "/live-models") return {0.5, 1.0};
      // An empty DiskSpace stands for a folder whose space is not known; the reply then carries
      // null free and total figures.
      if (folder == data + "/unknown") return {};
      return {42.0, 84.0};
    };
    const json reply = engine::build_boot_info(*e, probes);
    // The rows for the built-in folder and for no folder expect 100.5/500, the machine probe's
    // figures, rather than the disk probe's 42/84.
    EXPECT_EQ(probed, std::vector<std::string>{data + "/models"});
    EXPECT_EQ(reply["manifest"]["release"], "2026.6");
    EXPECT_EQ(reply["dirs"]["models"], row.models);
    EXPECT_EQ(reply["profile"]["diskFreeGb"], row.free);
    EXPECT_EQ(reply["profile"]["diskTotalGb"], row.total);
    // An unknown space leaves the stored profile's free space empty, compared here as an empty
    // optional.
    EXPECT_EQ(e->profile.copy().value_or(Profile{}).disk_free_gb,
              row.free.is_null() ? std::optional<double>() : std::optional<double>(row.free.get<double>()));
  }
}

TEST_F(Boot, RefusedLiveManifestsAreIgnoredSilently) {
  struct Row {
    std::string name;
    int status;
    std::string body;
    std::chrono::milliseconds delay;
  };
  const std::string components = R"([{"id":"live","name":"Live","artifacts":[]}])";
  const std::vector<Row> rows = {
      {"another platform", 200, testing::manifest_text(components, "", "mac", 1, "2099.1"), 0ms},
      {"another schema", 200, testing::manifest_text(components, "", "dgx", 2, "2099.1"), 0ms},
      {"not found", 404, testing::manifest_text(components), 0ms},
      {"server error", 500, "", 0ms},
      {"trailing data", 200, testing::manifest_text(components) + " x", 0ms},
      {"not a manifest", 200, R"({"schema":1})", 0ms},
      {"too late", 200, testing::manifest_text(components), 3000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // sink_ is shared by every row, so log counts are compared against the count taken before each
    // boot rather than against zero.
    RecordingSink* sink = sink_.get();
    // The built-in manifest allows 300 ms for the feed.
    std::string text = testing::manifest_text(kBuiltinComponents);
    // "\"timeoutMs\":1500" is 16 characters, the exact span replaced; if the default text lacked
    // it, find would return npos and replace would throw, failing the test.
    text.replace(text.find("\"timeoutMs\":1500"), 16, "\"timeoutMs\":300");
    auto e = make(text);
    // The "too late" row delays the answer 3000 ms, well past the 300 ms the built-in manifest
    // allows.
    serve(row.status, row.body, row.delay);
    const auto before = sink->events("engine:log").size();
    const int requests_before = server_.requests();
    const json reply = engine::build_boot_info(*e, fixed_probes());
    // Each refused answer still costs exactly one request, so a refusal is not put down to never
    // asking.
    EXPECT_EQ(server_.requests(), requests_before + 1);
    EXPECT_EQ(reply["components"][0]["id"], "app");
    EXPECT_EQ(engine::manifest(*e).release, "2026.1");
    EXPECT_EQ(sink->events("engine:log").size(), before);
  }
}

// The feed's answer is read up to the limit and no further; a larger one is
// refused like any other unusable answer, whatever it holds.
TEST_F(Boot, ALiveManifestPastTheSizeLimitIsRefused) {
  struct Row {
    std::string name;
    std::uint64_t size;  // of the whole body
    bool omit_length;
    bool adopted;
  };
  // The rows pad a real manifest with blanks to sizes at and just past this limit; "a flood" is
  // 512 MiB.
  const std::uint64_t limit = engine::kMaxLiveManifestBytes;
  const std::vector<Row> rows = {
      {"exactly the limit", limit, false, true},
      {"one byte more", limit + 1, false, false},
      {"one byte more, no length", limit + 1, true, false},
      {"a flood, no length", 512ull << 20, true, false},
  };
  const std::string live =
      testing::manifest_text(R"([{"id":"live","name":"Live","artifacts":[]}])", "", "dgx", 1,
                             "2099.1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = testing::manifest_text(kBuiltinComponents);
    // A 20 s time limit keeps slow transfers of large bodies from being refused for time rather
    // than size.
    text.replace(text.find("\"timeoutMs\":1500"), 16, "\"timeoutMs\":20000");
    auto e = make(text);
    {
      // The manifest, then blanks (white space may follow the document).
      std::lock_guard lock(reply_mutex_);
      // The fourth field adds row.size - live.size() blanks after the manifest so the whole body
      // is row.size bytes, and the fifth leaves out the length header; this assumes the manifest
      // itself is under the limit.
      live_reply_ = {200, live, 0ms, row.size - live.size(), row.omit_length};
    }
    const std::uint64_t sent_before = server_.bytes_sent();
    const json reply = engine::build_boot_info(*e, fixed_probes());
    EXPECT_EQ(reply["manifest"]["release"], row.adopted ? "2099.1" : "2026.1");
    EXPECT_EQ(engine::manifest(*e).release, row.adopted ? "2099.1" : "2026.1");
    EXPECT_EQ(sink_->events("engine:log").size(), row.adopted ? 1u : 0u);
    // A fresh sink for the next row, so its log count starts at zero once make() picks it up.
    sink_ = std::make_shared<RecordingSink>();
    // Reading stopped near the limit, not at the end of the flood.
    EXPECT_LT(server_.bytes_sent() - sent_before, limit + (32ull << 20));
  }
}

// A live manifest of more components than a manifest may list does not
// read: like any unreadable answer it is dropped without a word, and the
// boot goes on with the manifest in force; one of exactly the cap is taken.
TEST_F(Boot, ALiveManifestPastTheComponentCapIsRefused) {
  // Builds a JSON list of count components with ids c0, c1, and so on; count 2 gives
  // [{"id":"c0",...},{"id":"c1",...}].
  const auto listing = [](std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) list += ",";
      list += R"({"id":"c)" + std::to_string(i) + R"(","name":"C","artifacts":[]})";
    }
    return list + "]";
  };
  for (const std::size_t count : {manifest::kMaxComponents, manifest::kMaxComponents + 1}) {
    SCOPED_TRACE(count);
    const bool adopted = count <= manifest::kMaxComponents;
    sink_ = std::make_shared<RecordingSink>();
    auto e = make(testing::manifest_text(kBuiltinComponents));
    serve(200, testing::manifest_text(listing(count), "", "dgx", 1, "2099.1"));
    const json reply = engine::build_boot_info(*e, fixed_probes());
    EXPECT_EQ(reply["manifest"]["release"], adopted ? "2099.1" : "2026.1");
    // A refused list leaves only the built-in "app", hence 1.
    EXPECT_EQ(reply["components"].size(), adopted ? count : 1u);
    EXPECT_EQ(engine::manifest(*e).components.size(), adopted ? count : 1u);
    EXPECT_EQ(sink_->events("engine:log").size(), adopted ? 1u : 0u);
  }
}

// With timeoutMs 0, no request reaches the feed even though it would answer with a usable
// manifest.
TEST_F(Boot, AZeroTimeLimitMakesNoRequest) {
  std::string text = testing::manifest_text(kBuiltinComponents);
  text.replace(text.find("\"timeoutMs\":1500"), 16, "\"timeoutMs\":0");
  serve(200, testing::manifest_text(R"([])", "", "dgx", 1, "2099.1"));
  auto e = make(text);
  engine::build_boot_info(*e, fixed_probes());
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_EQ(engine::manifest(*e).release, "2026.1");
}

TEST_F(Boot, OfflineMakesNoRequestEvenWhenEmpty) {
  // An empty value still counts as offline; only an unset variable, as in SetUp, lets the feed be
  // asked.
  env_.set("VELTRANE_OFFLINE", "");
  serve(200, testing::manifest_text(R"([])", "", "dgx", 1, "2099.1"));
  auto e = make(testing::manifest_text(kBuiltinComponents));
  const json reply = engine::build_boot_info(*e, fixed_probes());
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_EQ(reply["manifest"]["release"], "2026.1");
}

TEST_F(Boot, ReplyAsText) {
  env_.set("VELTRANE_OFFLINE", "1").set("VELTRANE_AUTOPLAY", "0");
  auto e = make(testing::manifest_text(
      R"([{"id":"runtime","name":"Runtime","required":true,"minRamGb":64,"artifacts":[{"file":"rt.deb","method":"deb","size":2048,"label":"Runtime package"}]}])",
      R"(,"requirements":{"minRamGb":64,"gpu":"nvidia"})"));
  const json reply = engine::build_boot_info(*e, fixed_probes());
  json rest = reply;
  rest.erase("manifest");
  const std::string s = (tmp_ / "sandbox").string();
  // The reply without its manifest is compared as one string; the 61.6 GB profile against a 64 GB
  // minimum gives fits false and the "62 GB memory detected" issue, while required makes the
  // component recommended.
  EXPECT_EQ(dump_json(rest),
            R"({"autoplay":true,"cacheFreeGb":42.0,)"
            R"("components":[{"bundled":0,"download":2048,"fits":false,"id":"runtime","installed":false,"recommended":true,)"
            R"("sources":[{"file":"rt.deb","label":"Runtime package","size":2048,"source":"remote"}]}],)"
            R"("dirs":{"cache":")" + s + R"(/cache/Veltrane/installer","claude":")" + s +
                R"(/home/.claude","config":")" + s + R"(/config/Veltrane","data":")" + s +
                R"(/data/Veltrane","home":")" + s + R"(/home","models":")" + s +
                R"(/data/Veltrane/models","payload":")" + (tmp_ / "payload").string() + R"("},)"
            R"("eligibility":{"issues":["62 GB memory detected; 64 GB is the minimum"],"ok":false,"suggest":null},)"
            R"("payload":")" + (tmp_ / "payload").string() + R"(","platformId":"dgx",)"
            R"("profile":{"appleChip":null,"appleGen":null,"arch":"x86_64","cores":8,"cpu":"Test CPU",)"
            R"("diskFreeGb":100.5,"diskTotalGb":500.0,"gpus":[{"name":"NVIDIA RTX","vramGb":24.0}],)"
            R"("hostname":"box","isDgx":false,"os":"linux","osVersion":"Linux 12 Debian GNU/Linux","ramGb":61.6},)"
            R"("version":"1.0.1"})");
  const std::string manifest_text = dump_json(reply["manifest"]);
  EXPECT_NE(manifest_text.find(
                R"("requirements":{"appleGenMax":null,"appleGenMin":null,"gpu":"nvidia","minDiskGb":null,"minRamGb":64.0,)"),
            std::string::npos)
      << manifest_text;
  EXPECT_NE(manifest_text.find(R"("mission":null)"), std::string::npos) << manifest_text;
}

TEST_F(Boot, ComponentFactsBySource) {
  // The live manifest server keeps its default 404, so the built-in manifest stays in force and
  // this separate server only answers size requests.
  env_.set("VELTRANE_INSTALLERS_URL", server_.base());
  // The live manifest is absent (404); HEAD requests for sizes: big.bin
  // answers with a length, empty.bin with 0, everything else 404.
  FeedServer sizes([](const std::string& request) -> FeedServer::Reply {
    // rfind(prefix, 0) == 0 is a starts-with test; the trailing space keeps "/big.bin" from
    // matching a longer path. The 5000-byte body gives the length that HEAD reports.
    if (request.rfind("HEAD /big.bin ", 0) == 0) return {200, std::string(5000, 'x'), 0ms};
    if (request.rfind("HEAD /empty.bin ", 0) == 0) return {200, "", 0ms};
    return {404, "", 0ms};
  });
  const std::string b = sizes.base();
  const std::string s = (tmp_ / "sandbox").string();
  testing::write_text(tmp_ / "payload" / "bundled.deb", std::string(300, 'p'));
  testing::write_text(s + "/placed/w.gguf", "weights");
  // The artifact urls are b with a file name appended. The components cover a file already at its
  // dest, no artifacts, a file in the payload, declared size plus approxSize, a 404 url with a
  // working mirror, and sizes that cannot be found or are zero.
  auto e = make(testing::manifest_text(
      R"([{"id":"placed","name":"P","artifacts":[{"file":"w.gguf","method":"store","dest":")" + s +
      R"(/placed"}]},
          {"id":"none","name":"N","artifacts":[]},
          {"id":"bundled","name":"B","artifacts":[{"file":"bundled.deb","method":"deb"}]},
          {"id":"sized","name":"S","artifacts":[{"file":"s.deb","method":"deb","size":10,"url":")" + b +
      R"(s.deb"},{"file":"a.deb","method":"deb","approxSize":20,"url":")" + b +
      R"(a.deb"}]},
          {"id":"probed","name":"Q","artifacts":[{"file":"big.bin","method":"deb","url":")" + b +
      R"(missing.bin","mirrors":[")" + b + R"(big.bin"]}]},
          {"id":"unknown","name":"U","artifacts":[{"file":"x.bin","method":"deb","url":")" + b +
      R"(nothing.bin"},{"file":"e.bin","method":"deb","url":")" + b + R"(empty.bin"}]}])"));
  const json reply = engine::build_boot_info(*e, fixed_probes());
  const json& comps = reply["components"];
  ASSERT_EQ(comps.size(), 6u);

  EXPECT_EQ(dump_json(comps[0]["sources"]),
            R"([{"file":"w.gguf","label":null,"size":null,"source":"installed"}])");
  EXPECT_EQ(comps[0]["installed"], true);
  EXPECT_EQ(comps[0]["download"], 0);
  EXPECT_EQ(comps[1]["installed"], true);
  EXPECT_TRUE(comps[1]["sources"].empty());
  EXPECT_EQ(comps[2]["bundled"], 300);
  EXPECT_EQ(comps[2]["sources"][0]["size"], 300);
  EXPECT_EQ(comps[2]["sources"][0]["source"], "bundled");
  // size 10 plus approxSize 20 gives 30.
  EXPECT_EQ(comps[3]["download"], 30);
  EXPECT_EQ(comps[3].count("sizeUnknown"), 0u);
  // missing.bin answers 404, so the 5000 comes from the mirror big.bin.
  EXPECT_EQ(comps[4]["download"], 5000);
  EXPECT_EQ(comps[4].count("sizeUnknown"), 0u);
  EXPECT_EQ(comps[5]["download"], 0);
  // Neither nothing.bin (404) nor empty.bin (0 bytes) gives a size, so the download counts 0 and
  // the component is flagged sizeUnknown.
  EXPECT_EQ(comps[5]["sizeUnknown"], true);
  EXPECT_EQ(comps[5]["installed"], false);
}

TEST_F(Boot, RecommendationsFollowGroupsAndFit) {
  env_.set("VELTRANE_OFFLINE", "");
  auto e = make(testing::manifest_text(R"([
      {"id":"g1","name":"G1","group":"brain","minRamGb":512,"artifacts":[]},
      {"id":"g2","name":"G2","group":"brain","artifacts":[]},
      {"id":"g3","name":"G3","group":"brain","artifacts":[]},
      {"id":"nodefault","name":"N","default":false,"artifacts":[]},
      {"id":"bigreq","name":"R","required":true,"minRamGb":512,"artifacts":[]},
      {"id":"big","name":"B","minRamGb":512,"artifacts":[]}])"));
  const json reply = engine::build_boot_info(*e, fixed_probes());
  std::vector<bool> recommended;
  for (const auto& c : reply["components"]) recommended.push_back(c["recommended"].get<bool>());
  // g1 needs 512 GB against the profile's 61.6, so the brain group's one pick is g2 and g3 is not;
  // bigreq is recommended because it is required despite not fitting, while big is not.
  EXPECT_EQ(recommended, (std::vector<bool>{false, true, false, false, true, false}));
}

TEST(Fits, MemoryAndVideoMemory) {
  for (const json& row : testing::selection_cases("fits")) {
    SCOPED_TRACE(row["name"].get<std::string>());
    Component c;
    const json& req = row["component"];
    // Only the limits a case names are set; the others keep Component's defaults.
    if (req.contains("minRamGb")) c.min_ram_gb = req["minRamGb"].get<double>();
    if (req.contains("minVramGb")) c.min_vram_gb = req["minVramGb"].get<double>();
    EXPECT_EQ(engine::component_fits(c, testing::case_profile(row["profile"])),
              testing::engine_expects(row, "fits").get<bool>());
  }
}

TEST(Eligibility, ChecksInOrder) {
  for (const json& row : testing::selection_cases("eligibility")) {
    SCOPED_TRACE(row["name"].get<std::string>());
    // The requirements as the manifest reader takes them.
    const Manifest m = testing::parse_or_fail(
        testing::manifest_text("[]", R"(,"requirements":)" + dump_json(row["requirements"])));
    const json expected = {{"issues", testing::engine_expects(row, "issues")},
                           {"ok", testing::engine_expects(row, "ok")},
                           {"suggest", testing::engine_expects(row, "suggest")}};
    // Both sides are compared as dumped text, so key order and number formatting must match as
    // well as the values.
    EXPECT_EQ(dump_json(engine::eligibility(m.requirements, testing::case_profile(row["profile"]))),
              dump_json(expected));
  }
}

}  // namespace boot_test
}  // namespace veltrane::installer
