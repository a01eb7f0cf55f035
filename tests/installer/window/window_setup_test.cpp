// The installer window's set-up hook, close hook and event output on the
// headless runtime.
#include "window/window_setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <brisel/headless.hpp>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/machine/payload.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Options with start_tick off, so the engine that setup creates starts no tick of its own during
// these tests.
EngineOptions quiet() {
  EngineOptions options;
  options.start_tick = false;
  return options;
}

Manifest with_brand(const std::string& brand) {
  // The brand text is spliced in as raw JSON after the component list, which lets cases pass null
  // or a number as well as objects.
  return testing::parse_or_fail(testing::manifest_text("[]", R"(,"brand":)" + brand));
}

class WindowSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string()).set("VELTRANE_OFFLINE", "");
    // Setup titles the window labelled "main", so it must exist first; steps_of("main") records
    // what was done to it.
    rt_->add_window("main");
  }
  void run_setup(const Manifest& m) {
    brisel::AppHandle app = rt_->handle();
    // The title passed to setup comes from the manifest through installer_display_name.
    window::setup_app(app, m, installer_display_name(m), quiet());
  }
  TempDir tmp_;
  ScopedEnv env_;
  std::shared_ptr<brisel::HeadlessRuntime> rt_ = std::make_shared<brisel::HeadlessRuntime>();
};

// Setup fills VELTRANE_PAYLOAD_DIR only when it is unset, using <resources>/payload if that folder
// exists. An existing value is kept even when it points nowhere.
TEST_F(WindowSetup, ThePayloadFolderAmongTheResourcesOnlyWhenNoneIsNamed) {
  fs::create_directories(tmp_ / "res" / "payload");
  fs::create_directories(tmp_ / "bare");
  const std::string missing = (tmp_ / "no-such-folder").string();
  const struct {
    const char* what;
    std::optional<std::string> before;
    fs::path resources;
    std::optional<std::string> after;
  } kCases[] = {
      {"set, even to a missing folder: kept", missing, tmp_ / "res", missing},
      {"unset, with a payload folder", std::nullopt, tmp_ / "res", (tmp_ / "res" / "payload").string()},
      {"unset, without one", std::nullopt, tmp_ / "bare", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScopedEnv local;
    local.set("VELTRANE_PAYLOAD_DIR", c.before);
    // A fresh runtime is made for each case because a second setup on one runtime keeps the first
    // engine, as a later test shows.
    rt_ = std::make_shared<brisel::HeadlessRuntime>();
    rt_->add_window("main");
    rt_->set_resource_dir(c.resources);
    run_setup(testing::parse_or_fail(testing::manifest_text("[]")));
    const char* now = std::getenv("VELTRANE_PAYLOAD_DIR");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.after);
    auto eng = rt_->handle().state<Engine>();
    ASSERT_NE(eng, nullptr);
    // Missing payload folders must not leave the engine in a terminal state.
    EXPECT_FALSE(eng->terminal);
  }
}

TEST_F(WindowSetup, AFailingResourceLookupIsIgnored) {
  ScopedEnv local;
  local.set("VELTRANE_PAYLOAD_DIR", std::nullopt);
  // The resource directory lookup itself fails. Setup must still create the engine and leave the
  // payload variable unset.
  rt_->set_resource_dir(veltrane::Err{std::string("no resources")});
  run_setup(testing::parse_or_fail(testing::manifest_text("[]")));
  EXPECT_EQ(std::getenv("VELTRANE_PAYLOAD_DIR"), nullptr);
  EXPECT_NE(rt_->handle().state<Engine>(), nullptr);
}

TEST_F(WindowSetup, TheTitleIsTheInstallerName) {
  const struct {
    const char* brand;
    const char* title;
  } kCases[] = {
      {R"({"installerName":"Orvalis DGX Setup"})", "Orvalis DGX Setup"},
      {R"({"name":"Orvalis"})", "DGX Installer"},
      {R"({"installerName":null})", "DGX Installer"},
      {R"({"installerName":7})", "DGX Installer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.brand);
    rt_ = std::make_shared<brisel::HeadlessRuntime>();
    rt_->add_window("main");
    run_setup(with_brand(c.brand));
    // Exactly one step is taken on the window: setting its title.
    EXPECT_EQ(rt_->steps_of("main"), std::vector<std::string>{std::string("set_title ") + c.title});
  }
}

TEST_F(WindowSetup, ASecondEngineIsDroppedAndAFailingTitleIgnored) {
  run_setup(testing::parse_or_fail(testing::manifest_text("[]")));
  auto first = rt_->handle().state<Engine>();
  ASSERT_NE(first, nullptr);
  // From here on, every SetTitle step fails. The second setup must neither throw nor replace the
  // stored engine.
  rt_->fail_step(brisel::WindowStepKind::SetTitle, "no title");
  run_setup(testing::parse_or_fail(testing::manifest_text("[]")));
  // Pointer equality shows that the second engine was dropped and the first kept.
  EXPECT_EQ(rt_->handle().state<Engine>(), first);
}

TEST_F(WindowSetup, TheCloseRequestCancelsEveryDownload) {
  // Component a has two artifacts and b has one, so 3 jobs are expected.
  run_setup(testing::parse_or_fail(testing::manifest_text(
      R"([{"id":"a","name":"a","artifacts":[{"file":"a.deb","method":"deb"},{"file":"b.deb","method":"deb"}]},)"
      R"({"id":"b","name":"b","artifacts":[{"file":"c.deb","method":"deb"}]}])")));
  auto eng = rt_->handle().state<Engine>();
  ASSERT_NE(eng, nullptr);
  auto jobs = engine::ensure_jobs(eng, "a", false);
  for (auto& j : engine::ensure_jobs(eng, "b", true)) jobs.push_back(j);
  ASSERT_EQ(jobs.size(), 3u);
  brisel::AppHandle app = rt_->handle();
  // Window events other than a close request must cancel nothing and must not mark the engine
  // closing.
  for (auto kind : {brisel::WindowEventKind::Focused, brisel::WindowEventKind::Resized,
                    brisel::WindowEventKind::Destroyed}) {
    window::on_window_event(app, brisel::WindowEvent{"main", kind});
  }
  for (const auto& j : jobs) EXPECT_FALSE(j->progress->cancel.load()) << j->key;
  EXPECT_FALSE(eng->closing.load());
  // A close request sets the cancel flag on each job's progress and the engine's closing flag.
  window::on_window_event(app, brisel::WindowEvent{"main", brisel::WindowEventKind::CloseRequested});
  for (const auto& j : jobs) EXPECT_TRUE(j->progress->cancel.load()) << j->key;
  // The engine is closing: the worker takes no further component.
  EXPECT_TRUE(eng->closing.load());
}

TEST(WindowCloseHook, WithoutAnEngineDoesNothing) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  brisel::AppHandle app = rt->handle();
  // With no engine stored, the close hook must return quietly and must not create one.
  window::on_window_event(app, brisel::WindowEvent{"main", brisel::WindowEventKind::CloseRequested});
  EXPECT_EQ(app.state<Engine>(), nullptr);
}

TEST(WindowEventOutput, PassesEveryPayloadUnchanged) {
  auto rt = std::make_shared<brisel::HeadlessRuntime>();
  window::WindowEventSink sink(rt->handle());
  const json tick = json::parse(R"({"comps":{"b":1,"a":[1.0,null,"x"]},"t":12,"rate":1048576.0})");
  sink.emit("engine:tick", tick);
  sink.emit("engine:log", json{{"level", "info"}, {"text", "héllo"}});
  // A name with a space and an empty name are both refused by the sink. Only the first two emits
  // reach the runtime, which is why the count below is 2.
  sink.emit("bad name", json(1));  // not an event name: dropped
  sink.emit("", json(2));
  auto events = rt->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "engine:tick");
  EXPECT_EQ(events[0].second.dump(), brisel::json(tick).dump());
  // The dump must match the parsed input text: "b" stays before "a", and 1.0 and 1048576.0 keep
  // their floating forms.
  EXPECT_EQ(events[0].second.dump(), tick.dump());  // key order and number forms kept
  EXPECT_EQ(events[1].first, "engine:log");
}

}  // namespace
}  // namespace veltrane::installer
