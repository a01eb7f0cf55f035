/*
 * Checks the installer engine from outside. Each EngineTest builds a fresh engine from a generated
 * manifest, with its folders under a temporary sandbox and its events going to a recording sink.
 * The tests then call the engine:: free functions and inspect the guarded fields through copy()
 * snapshots and through the events the sink recorded. Covered: phase names and order, the empty
 * state of a new engine, how emit_phase stamps start and finish times, cancellation, log events,
 * elapsed time, task spawning (including a failing task and a missing thread), and the Watch value
 * that waiters block on.
 */
#include "veltrane/installer/core/engine.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "engine_test_support.hpp"
#include "test_env.hpp"

namespace veltrane::installer {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

class EngineTest : public ::testing::Test {
 protected:
  // The sandbox variable is set before any engine is made, since every folder checked below is
  // derived from it.
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string())
        .set("VELTRANE_INSTALLERS_URL", std::nullopt)
        .set("VELTRANE_OFFLINE", "");
  }

  // components is the manifest's JSON component array, and extra is text spliced into the manifest
  // after it, so it starts with a comma.
  std::shared_ptr<Engine> make(const std::string& components = "[]", const std::string& extra = "") {
    return testing::test_engine(testing::parse_or_fail(testing::manifest_text(components, extra)),
                                tmp_ / "payload", sink_);
  }

  // Puts a job straight into the engine's map under "component/file", with a remote source that
  // these tests never fetch; jobs.with hands over the map under its guard.
  std::shared_ptr<Job> add_job(Engine& e, const std::string& component, const std::string& file) {
    Artifact a;
    a.file = file;
    a.method = "deb";
    auto job = std::make_shared<Job>(component + "/" + file, a,
                                     ArtifactSource{ArtifactSource::Remote{{"http://127.0.0.1:9/x"}}},
                                     component, false);
    e.jobs.with([&](auto& map) { map[job->key] = job; });
    return job;
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// Phase values are the indices 0 to 10 in this order, and index 8 (done) and every later one are
// terminal. The out-of-range value 11 reads as "idle" and is not terminal.
TEST_F(EngineTest, PhaseNamesInOrder) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"idle", "Idle"},           {"queued", "Queued"},         {"fetching", "Fetching"},
      {"unpacking", "Unpacking"}, {"verifying", "Verifying"},   {"waiting", "Waiting"},
      {"installing", "Installing"}, {"configuring", "Configuring"}, {"done", "Done"},
      {"error", "Error"},         {"skipped", "Skipped"}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    const auto phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_name(phase), names[i].first);
    EXPECT_EQ(phase_title(phase), names[i].second);
    EXPECT_EQ(is_terminal(phase), i >= 8);
  }
  EXPECT_EQ(phase_name(static_cast<Phase>(11)), "idle");
  EXPECT_FALSE(is_terminal(static_cast<Phase>(11)));
}

TEST_F(EngineTest, NewEngineStartsEmpty) {
  auto e = make(R"([{"id":"a","name":"A","artifacts":[]}])",
                R"(,"locations":{"models":"{data}/weights"})");
  // data is sandbox/data/Veltrane, and the "{data}" placeholder in locations.models expands to it,
  // giving .../weights.
  const Dirs d = engine::dirs(*e);
  const std::string s = (tmp_ / "sandbox").string();
  EXPECT_EQ(d.data, s + "/data/Veltrane");
  EXPECT_EQ(d.models, s + "/data/Veltrane/weights");
  EXPECT_EQ(d.payload, (tmp_ / "payload").string());
  EXPECT_EQ(engine::manifest(*e).components.size(), 1u);
  EXPECT_TRUE(e->jobs.copy().empty());
  EXPECT_TRUE(e->components.copy().empty());
  EXPECT_TRUE(e->order.copy().empty());
  EXPECT_TRUE(e->core.copy().empty());
  EXPECT_FALSE(e->pending_keys.copy().has_value());
  EXPECT_FALSE(e->mission.copy().has_value());
  EXPECT_FALSE(e->profile.copy().has_value());
  EXPECT_EQ(e->foreground_pending.load(), 0u);
  EXPECT_FALSE(e->foreground_done.get());
  EXPECT_FALSE(e->committed || e->core_ready || e->all_done || e->mission_running || e->terminal);
  EXPECT_NE(e->client, nullptr);
  // Two download permits, no third.
  EXPECT_TRUE(e->download_slots.try_acquire());
  EXPECT_TRUE(e->download_slots.try_acquire());
  EXPECT_FALSE(e->download_slots.try_acquire());
}

TEST_F(EngineTest, ManifestWithoutModelsLocationKeepsDataModels) {
  auto e = make();
  EXPECT_EQ(engine::dirs(*e).models, (tmp_ / "sandbox").string() + "/data/Veltrane/models");
}

// started is set by the first working phase and kept from then on; finished is refreshed by every
// terminal phase, skipped included.
TEST_F(EngineTest, EmitPhaseSetsStartedOnceAndFinishedEveryTime) {
  auto e = make();
  auto state = [&] { return e->components.copy().at("a"); };

  // The resting phases leave `started` unset; a skip still finishes.
  for (const Phase p : {Phase::idle, Phase::queued, Phase::skipped}) {
    SCOPED_TRACE(std::string(phase_name(p)));
    engine::emit_phase(*e, "a", p, "m");
    EXPECT_FALSE(state().started.has_value());
  }
  EXPECT_TRUE(state().finished.has_value());

  engine::emit_phase(*e, "a", Phase::fetching, "Downloading");
  const auto started = state().started;
  ASSERT_TRUE(started.has_value());

  engine::emit_phase(*e, "a", Phase::done, "Installed");
  const auto first_finish = state().finished;
  // The pause makes the second finish time strictly later than the first at the clock's
  // resolution.
  std::this_thread::sleep_for(2ms);
  engine::emit_phase(*e, "a", Phase::done, "Installed again");
  EXPECT_GT(*state().finished, *first_finish);

  engine::emit_phase(*e, "a", Phase::installing, "Back at it");
  EXPECT_EQ(state().started, started);
  EXPECT_EQ(state().phase, Phase::installing);
  EXPECT_EQ(state().msg, "Back at it");
  EXPECT_EQ(engine::phase_of(*e, "a"), Phase::installing);

  const auto events = sink_->events("engine:phase");
  // One event per emit_phase call: three resting phases, one fetching, two done and one installing
  // make 7.
  ASSERT_EQ(events.size(), 7u);
  const json& last = events.back().payload;
  EXPECT_EQ(last["id"], "a");
  EXPECT_EQ(last["phase"], "installing");
  EXPECT_EQ(last["msg"], "Back at it");
  EXPECT_TRUE(last["t"].is_number_unsigned());
  // The payload holds exactly id, phase, msg and t.
  EXPECT_EQ(last.size(), 4u);
}

TEST_F(EngineTest, UnknownComponentReadsIdleAndStaysAbsent) {
  auto e = make();
  // phase_of answers idle for an unknown id without creating an entry for it.
  EXPECT_EQ(engine::phase_of(*e, "never"), Phase::idle);
  EXPECT_TRUE(e->components.copy().empty());
}

TEST_F(EngineTest, CancelAllKeepsJobsAndSetsTheirFlags) {
  auto e = make();
  auto a = add_job(*e, "a", "one.deb");
  auto b = add_job(*e, "b", "two.deb");
  engine::emit_phase(*e, "a", Phase::fetching, "x");
  // cancel_all only sets each job's cancel flag: the jobs stay in the map and the phase is left
  // unchanged.
  engine::cancel_all(*e);
  EXPECT_EQ(e->jobs.copy().size(), 2u);
  EXPECT_TRUE(a->progress->cancelled());
  EXPECT_TRUE(b->progress->cancelled());
  EXPECT_EQ(engine::phase_of(*e, "a"), Phase::fetching);
}

TEST_F(EngineTest, LogEvent) {
  auto e = make();
  engine::log(*e, "warn", std::string_view("keys"), "held back");
  engine::log(*e, "info", std::nullopt, "hello");
  const auto events = sink_->events("engine:log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["comp"], "keys");
  EXPECT_EQ(events[0].payload["level"], "warn");
  EXPECT_EQ(events[0].payload["text"], "held back");
  EXPECT_TRUE(events[1].payload["comp"].is_null());
  // Keys in byte order, t a whole number.
  const std::string text = dump_json(events[1].payload);
  // dump_json orders keys by byte, so comp, level and t come before text; rfind at 0 checks the
  // prefix.
  EXPECT_EQ(text.rfind(R"({"comp":null,"level":"info","t":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"(,"text":"hello"})"), std::string::npos) << text;
}

TEST_F(EngineTest, ElapsedMillisecondsAreTruncated) {
  auto e = make();
  // Truncation: 1999 µs gives 1, and 2 s plus 999999 ns gives 2000, dropping the 0.999 ms. A time
  // before started_at gives 0.
  EXPECT_EQ(engine::elapsed_ms(*e, e->started_at + 1999us), 1u);
  EXPECT_EQ(engine::elapsed_ms(*e, e->started_at + 2s + 999999ns), 2000u);
  EXPECT_EQ(engine::elapsed_ms(*e, e->started_at - 5ms), 0u);
}

TEST_F(EngineTest, ABrokenSinkNeverReachesTheCaller) {
  auto e = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]")), tmp_ / "payload",
                                std::make_shared<testing::ThrowingSink>());
  // The sink throws on each event; emit_phase and log swallow it, and the phase is still recorded.
  EXPECT_NO_THROW(engine::emit_phase(*e, "a", Phase::done, "x"));
  EXPECT_NO_THROW(engine::log(*e, "info", std::nullopt, "x"));
  EXPECT_EQ(engine::phase_of(*e, "a"), Phase::done);
}

TEST_F(EngineTest, SpawnedTasksAreCountedAndAFailingOneIsContained) {
  auto e = make();
  std::atomic<int> ran{0};
  EXPECT_TRUE(engine::spawn(e, [&] { ++ran; }));
  EXPECT_TRUE(engine::spawn(e, [] { throw std::runtime_error("boom"); }));
  // wait_idle returns true once both tasks ended; the throwing task is contained, and the counter
  // returns to 0.
  ASSERT_TRUE(engine::wait_idle(*e, 20s));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(e->running_tasks.get(), 0u);
}

// When the system gives no thread, the task never runs, the caller hears
// why, and nothing stays counted.
TEST_F(EngineTest, ATaskWithoutAThreadIsReportedToTheCaller) {
  EngineOptions options;
  options.start_thread = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  auto e = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]")),
                                tmp_ / "payload", sink_, std::move(options));
  std::atomic<int> ran{0};
  const auto spawned = engine::spawn(e, [&] { ++ran; });
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "cannot start a thread: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(e->running_tasks.get(), 0u);
  // With nothing counted, wait_idle succeeds at once even with a zero timeout.
  EXPECT_TRUE(engine::wait_idle(*e, 0ms));
  EXPECT_EQ(ran.load(), 0);
}

TEST(WatchTest, WaitersSeeChangesAndClose) {
  Watch<int> w(1);
  // version() is taken before the setter runs, so wait_changed sees the later set as a change.
  const auto seen = w.version();
  std::thread setter([&] { w.set(2); });
  EXPECT_TRUE(w.wait_changed(seen, 20s));
  setter.join();
  EXPECT_EQ(w.get(), 2);
  EXPECT_TRUE(w.wait_for([](int v) { return v == 2; }, 0ms));
  EXPECT_FALSE(w.wait_for([](int v) { return v == 3; }, 1ms));

  std::thread closer([&] { w.close(); });
  // close() wakes this waiter, whose predicate never holds, and wait_for returns false instead of
  // waiting out 20 s.
  EXPECT_FALSE(w.wait_for([](int v) { return v == 3; }, 20s));
  closer.join();
  EXPECT_TRUE(w.closed());
  // After close, wait_changed returns true at once even for the current version, so waiters never
  // block on a closed watch.
  EXPECT_TRUE(w.wait_changed(w.version(), 0ms));
}

}  // namespace
}  // namespace veltrane::installer
