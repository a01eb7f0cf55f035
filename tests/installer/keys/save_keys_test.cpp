// When saved keys are written: at once after core-ready, or before commit
// when the desktop application is already installed; otherwise they wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_test_support.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

// Each test gets an engine whose folders lie inside a sandbox, with a manifest that has a Linux
// launch entry and two stores: a vtke store in {data}/store and an opt-in store of another format.
class SaveKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // VELTRANE_SANDBOX points every folder the engine resolves into box_, so the tests touch
    // nothing outside it.
    env_.set("VELTRANE_SANDBOX", box_.str());
    const std::string extra =
        R"(,"launch":{"label":"Veltrane","linux":["{home}/bin/veltrane-runtime"]},)"
        R"("keys":{"providers":[],"stores":[{"format":"vtke","dir":"{data}/store"},)"
        R"({"format":"claude-code","optIn":true}]})";
    engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]", extra)),
                                   box_.path(), sink_);
    // store_ is read from the engine's folders, which already reflect the sandbox.
    store_ = fs::path(engine::dirs(*engine_).data) / "store";
  }
  // An empty file at the launch path is what these tests treat as the desktop application being
  // installed.
  void install_desktop_app() {
    testing::write_text(fs::path(engine::dirs(*engine_).home) / "bin/veltrane-runtime", "");
  }

  TempDir box_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Engine> engine_;
  fs::path store_;
};

TEST_F(SaveKeys, BlankKeysChangeNothing) {
  // Pending keys from earlier must survive a save whose entries are all blank after trimming.
  engine_->pending_keys.set(PendingKeys{{{"openai", "earlier"}}, true});
  EXPECT_EQ(engine::save_keys(engine_, {{" ", "x"}, {"openai", "  "}}, false),
            (json{{"deferred", false}, {"log", json::array()}}));
  EXPECT_EQ(engine_->pending_keys.copy()->keys.at("openai"), "earlier");
}

TEST_F(SaveKeys, WaitOnAFreshMachineThenWriteOnce) {
  EXPECT_EQ(engine::save_keys(engine_, {{" openai ", " sk-o "}}, false),
            (json{{"deferred", true}, {"log", json::array()}}));
  EXPECT_FALSE(fs::exists(store_));
  const auto lines = engine::save_keys_to_stores(engine_);
  EXPECT_EQ(lines, std::vector<std::string>{"1 key(s) sealed into " + store_.string()});
  EXPECT_TRUE(fs::exists(store_ / "keys.json"));
  // The first call clears the pending keys, so a second call has nothing to write and logs
  // nothing.
  EXPECT_TRUE(engine::save_keys_to_stores(engine_).empty());  // written once
  const auto logs = sink_->events("engine:log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].payload.at("level"), "ok");
  EXPECT_EQ(logs[0].payload.at("comp"), "keys");
  EXPECT_EQ(logs[0].payload.at("text"), lines[0]);
}

TEST_F(SaveKeys, WriteAtOnceWhenTheDesktopApplicationIsInstalled) {
  install_desktop_app();
  const json answer = engine::save_keys(engine_, {{"openai", "sk-o"}}, false);
  EXPECT_EQ(answer, (json{{"deferred", false},
                          {"log", json::array({"1 key(s) sealed into " + store_.string()})}}));
  // Writing at once leaves nothing pending.
  EXPECT_FALSE(engine_->pending_keys.copy().has_value());
}

TEST_F(SaveKeys, AfterCommitWaitForCoreReadyThenWriteAtOnce) {
  install_desktop_app();
  // After commit an installed application is not enough; the save waits until core_ready is set.
  engine_->committed.store(true);
  EXPECT_EQ(engine::save_keys(engine_, {{"openai", "sk-o"}}, false).at("deferred"), true);
  EXPECT_FALSE(fs::exists(store_));
  engine_->core_ready.store(true);
  EXPECT_EQ(engine::save_keys(engine_, {{"xai", "sk-x"}}, false).at("deferred"), false);
  // The later save replaced the earlier one whole.
  const auto doc = json::parse(testing::read_text(store_ / "keys.json"));
  EXPECT_TRUE(doc.contains("xai"));
  EXPECT_FALSE(doc.contains("openai"));
}

TEST_F(SaveKeys, FailuresAreLoggedAsWarnings) {
  // A five-byte key file makes sealing fail; the failure comes back as a warning in the answer's
  // log and as a warn-level engine:log event.
  testing::write_text(store_ / "secret.key", "short");
  engine_->core_ready.store(true);
  const json answer = engine::save_keys(engine_, {{"openai", "sk-o"}}, false);
  EXPECT_EQ(answer.at("log"),
            json::array({"\u26a0 " + (store_ / "secret.key").string() + " is not a 32-byte key"}));
  EXPECT_EQ(sink_->events("engine:log").at(0).payload.at("level"), "warn");
}

}  // namespace
}  // namespace veltrane::installer
