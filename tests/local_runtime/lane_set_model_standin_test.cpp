// The lane model swap through the command table against the stand-in daemon
// and a lanes.toml in a fresh state directory: the requests in order, the
// bounce, and every failure with what it leaves of the manifest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.hpp"

namespace veltrane::testing {
namespace {

namespace fs = std::filesystem;

// Two lanes on distinct ports. The trailing comment on chat's model line is dropped when that line
// is edited, as the first test's expected text shows.
constexpr const char* kManifest =
    "# lanes of this machine\n"
    "[[lane]]\n"
    "id = \"chat\"\n"
    "model = \"qwen2.5-7b-instruct-q4_k_m.gguf\" # daily\n"
    "port = 11501\nparallel = 1\nctx_per_slot = 4096\n"
    "\n"
    "[[lane]]\n"
    "id = \"embed\"\n"
    "model = \"nomic-embed-text-v1.5.f16.gguf\"\n"
    "port = 11502\nparallel = 1\nctx_per_slot = 4096\n";

class LaneSetModel : public StandinCommands {
 protected:
  void SetUp() override {
    start(true);  // lanes chat and embed up; their two files installed
    daemon_->models().add_installed("flux1-dev-q4_0.gguf", 1);
    // mkdtemp fills in the Xs in place, so the array must be writable, and each test gets a
    // directory of its own.
    char tmpl[] = "/tmp/veltrane-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("VELTRANE_STATE_DIR", dir_.c_str(), 1);
    write(kManifest);
  }
  // The variable is dropped before the directory goes, so no later test reads a removed path; the
  // base teardown runs last.
  void TearDown() override {
    ::unsetenv("VELTRANE_STATE_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    StandinCommands::TearDown();
  }

  fs::path manifest() const { return dir_ / "lanes.toml"; }
  // Binary mode writes the bytes as given, so the comparisons through read() see exactly these
  // line ends.
  void write(const std::string& text) { std::ofstream(manifest(), std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(manifest(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : daemon_->requests()) out.push_back(summary(r));
    return out;
  }
  // The names in the state directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // What a swap leaves beside the manifest: its lock file, no swap file.
  static std::vector<std::string> after_swap() { return {"lanes.toml", "lanes.toml.swap-lock"}; }

  fs::path dir_;
};

// A swap of a running lane checks the installed models, then the status, then reloads, stops and
// starts the lane. The flux file also brings a runtime line under model.
TEST_F(LaneSetModel, EditsReloadsAndBouncesAServingLane) {
  const CallOutcome out = call("rt_lane_set_model", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), R"({"error":null,"id":"chat","model":"flux1-dev-q4_0.gguf","ok":true,"restarted":true})");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /admin/models", "GET /admin/status", "POST /admin/reload",
                                              "POST /admin/lanes/chat/stop", "POST /admin/lanes/chat/start"}));
  EXPECT_EQ(read(),
            "# lanes of this machine\n[[lane]]\nid = \"chat\"\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = "
            "\"sd-server\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n\n[[lane]]\nid = \"embed\"\nmodel = \"nomic-embed-text-v1.5.f16.gguf\"\n"
            "port = 11502\nparallel = 1\nctx_per_slot = 4096\n");
  // Only the lock file remains beside the manifest, because the swap file was renamed over it.
  EXPECT_EQ(entries(), after_swap());
}

// Neither a stopped nor a disabled lane gets a stop or start: the requests end at the reload and
// restarted is false. The per-lane request check expects the log to hold only the latest call's
// requests.
TEST_F(LaneSetModel, AStoppedOrDisabledLaneIsNotBounced) {
  ASSERT_TRUE(call("rt_lane_action", R"({"id":"embed","action":"stop"})").ok);
  ASSERT_TRUE(call("rt_lane_action", R"({"id":"chat","action":"disable"})").ok);
  for (const char* lane : {"embed", "chat"}) {
    SCOPED_TRACE(lane);
    const CallOutcome out =
        call("rt_lane_set_model", std::string(R"({"id":")") + lane + R"(","model":"flux1-dev-q4_0.gguf"})");
    ASSERT_TRUE(out.ok) << out.text();
    EXPECT_EQ(out.text(), std::string(R"({"error":null,"id":")") + lane +
                              R"(","model":"flux1-dev-q4_0.gguf","ok":true,"restarted":false})");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /admin/models", "GET /admin/status", "POST /admin/reload"}));
  }
}

// A failed stop is ignored and the start still goes out. A failed start keeps ok true but sets
// restarted false and puts its message in error, with the manifest already rewritten.
TEST_F(LaneSetModel, TheStopsOutcomeIsIgnoredAndAFailedStartIsReported) {
  daemon_->script("POST", "/admin/lanes/chat/stop", standin::error_reply(500, "stop_broken"));
  const CallOutcome stop = call("rt_lane_set_model", R"({"id":"chat","model":"nomic-embed-text-v1.5.f16.gguf"})");
  ASSERT_TRUE(stop.ok) << stop.text();
  EXPECT_EQ(stop.text(),
            R"({"error":null,"id":"chat","model":"nomic-embed-text-v1.5.f16.gguf","ok":true,"restarted":true})");
  EXPECT_EQ(sent().back(), "POST /admin/lanes/chat/start");

  // Scripts are cleared so the stop succeeds again and only the start fails.
  daemon_->clear_scripts();
  daemon_->script("POST", "/admin/lanes/chat/start", standin::error_reply(500, "start_broken"));
  const CallOutcome start = call("rt_lane_set_model", R"({"id":"chat","model":"qwen2.5-7b-instruct-q4_k_m.gguf"})");
  ASSERT_TRUE(start.ok) << start.text();
  EXPECT_EQ(start.text(),
            R"({"error":"start_broken","id":"chat","model":"qwen2.5-7b-instruct-q4_k_m.gguf","ok":true,"restarted":false})");
  EXPECT_NE(read().find("model = \"qwen2.5-7b-instruct-q4_k_m.gguf\"\n"), std::string::npos);
}

TEST_F(LaneSetModel, EveryFailureLeavesTheManifestAsItSays) {
  // The expected path sits under a directory that does not exist; the unreadable-manifest row
  // moves VELTRANE_STATE_DIR there.
  const std::string missing_path = (dir_ / "none" / "lanes.toml").string();
  const struct {
    const char* what;
    const char* args;
    std::function<void()> setup;
    std::string error;
    std::vector<std::string> sent;
    // True only for the reload row. The manifest is already rewritten when the reload request goes
    // out, so a failed reload leaves the new model line.
    bool rewritten;
  } rows[] = {
      {"bad lane id", R"({"id":"a/b","model":"flux1-dev-q4_0.gguf"})", nullptr, "invalid lane id", {}, false},
      {"dot lane id", R"({"id":"..","model":"flux1-dev-q4_0.gguf"})", nullptr, "invalid lane id", {}, false},
      {"slash in the name", R"({"id":"chat","model":"dir/x.gguf"})", nullptr,
       "invalid model filename (filename_must_be_plain)", {}, false},
      {"capital extension", R"({"id":"chat","model":"x.GGUF"})", nullptr,
       "invalid model filename (filename_must_end_weight_ext)", {}, false},
      {"double quote", R"({"id":"chat","model":"a\"b.gguf"})", nullptr,
       "invalid model filename (expected a bare weight name)", {}, false},
      {"case differs from the list", R"({"id":"chat","model":"FLUX1-dev-q4_0.gguf"})", nullptr,
       "model_not_installed: FLUX1-dev-q4_0.gguf is not in the daemon's models dir", {"GET /admin/models"}, false},
      {"models request fails", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { daemon_->script("GET", "/admin/models", standin::error_reply(500, "models_broken")); },
       "models_broken", {"GET /admin/models"}, false},
      {"status request fails", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { daemon_->script("GET", "/admin/status", standin::error_reply(503, "")); }, "",
       {"GET /admin/models", "GET /admin/status"}, false},
      {"lane not in the status", R"({"id":"Ghost.1","model":"flux1-dev-q4_0.gguf"})", nullptr,
       "unknown lane: Ghost.1", {"GET /admin/models", "GET /admin/status"}, false},
      {"manifest unreadable", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { ::setenv("VELTRANE_STATE_DIR", (dir_ / "none").c_str(), 1); },
       "read " + missing_path + ": No such file or directory (os error 2)",
       {"GET /admin/models", "GET /admin/status"}, false},
      {"lane not in the manifest", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { write("[[lane]]\nid = \"embed\"\nmodel = \"e.gguf\"\nport = 11502\nparallel = 1\nctx_per_slot = 4096\n"); },
       "lane chat not found in lanes.toml", {"GET /admin/models", "GET /admin/status"}, false},
      {"another lane breaks a rule", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { write(std::string(kManifest) + "[[lane]]\nid = \"x\"\nmodel = \"x.gguf\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n"); },
       "edited lanes.toml failed validation: manifest invalid: duplicate lane port 11501",
       {"GET /admin/models", "GET /admin/status"}, false},
      {"reload fails", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})",
       [this] { daemon_->script("POST", "/admin/reload", standin::error_reply(500, "reload_broken")); },
       "reload_broken", {"GET /admin/models", "GET /admin/status", "POST /admin/reload"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from the same manifest, the same state directory and no scripts, since
    // earlier rows rewrite the file, move the variable or script failures.
    write(kManifest);
    ::setenv("VELTRANE_STATE_DIR", dir_.c_str(), 1);
    daemon_->clear_scripts();
    // The setup runs after the reset, and before is read after the setup, so a row that writes its
    // own manifest is compared with that text.
    if (row.setup) row.setup();
    const std::string before = read();
    const CallOutcome out = call("rt_lane_set_model", row.args);
    EXPECT_FALSE(out.ok) << out.text();
    EXPECT_EQ(out.error(), row.error);
    EXPECT_EQ(sent(), row.sent);
    if (row.rewritten) {
      EXPECT_NE(read().find("model = \"flux1-dev-q4_0.gguf\"\nruntime = \"sd-server\"\n"), std::string::npos);
    } else {
      EXPECT_EQ(read(), before);
    }
    // No failure may leave a file whose name starts with lanes.toml.swap-tmp; rfind at position 0
    // is a prefix test.
    for (const auto& name : entries()) EXPECT_EQ(name.rfind("lanes.toml.swap-tmp", 0), std::string::npos) << name;
  }
}

// Two swaps of different lanes run at once on separate threads. The final text must hold both
// edits, so neither rewrite overwrote the other's.
TEST_F(LaneSetModel, TwoSwapsAtOnceBothLand) {
  CallOutcome a;
  CallOutcome b;
  std::thread ta([&] { a = caller_.call("rt_lane_set_model", R"({"id":"chat","model":"flux1-dev-q4_0.gguf"})"); });
  std::thread tb([&] {
    b = caller_.call("rt_lane_set_model", R"({"id":"embed","model":"qwen2.5-7b-instruct-q4_k_m.gguf"})");
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(a.ok) << a.text();
  EXPECT_TRUE(b.ok) << b.text();
  EXPECT_EQ(read(),
            "# lanes of this machine\n[[lane]]\nid = \"chat\"\nmodel = \"flux1-dev-q4_0.gguf\"\nruntime = "
            "\"sd-server\"\nport = 11501\nparallel = 1\nctx_per_slot = 4096\n\n[[lane]]\nid = \"embed\"\nmodel = \"qwen2.5-7b-instruct-q4_k_m.gguf\"\n"
            "port = 11502\nparallel = 1\nctx_per_slot = 4096\n");
  EXPECT_EQ(entries(), after_swap());
}

}  // namespace
}  // namespace veltrane::testing
