#include "veltrane/installer/core/snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "engine_test_support.hpp"
#include "test_env.hpp"

namespace veltrane::installer {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Components: runtime (core), studio (background), extra (background).
const char* kComponents = R"([
  {"id":"runtime","name":"Runtime","artifacts":[]},
  {"id":"studio","name":"Studio","background":true,"artifacts":[]},
  {"id":"extra","name":"Extra","background":true,"artifacts":[]}])";

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string()).set("VELTRANE_OFFLINE", "");
    engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text(kComponents)),
                                   tmp_ / "payload", sink_);
    t0_ = engine_->started_at;
  }

  std::shared_ptr<Job> job(const std::string& component, const std::string& file,
                           std::uint64_t total, Phase phase = Phase::idle) {
    Artifact a;
    a.file = file;
    a.method = "deb";
    auto j = std::make_shared<Job>(component + "/" + file, a,
                                   ArtifactSource{ArtifactSource::Remote{{"http://127.0.0.1:9/x"}}},
                                   component, false);
    j->progress->total = total;
    j->set_phase(phase);
    engine_->jobs.with([&](auto& map) { map[j->key] = j; });
    return j;
  }

  json comp(const json& snapshot, const std::string& id) {
    for (const auto& c : snapshot["comps"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no component " << id;
    return json();
  }

  json at(Clock::duration d) { return engine::build_snapshot(*engine_, t0_ + d); }

  TempDir tmp_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Engine> engine_;
  Clock::time_point t0_;
};

TEST_F(SnapshotTest, FreshEngineAsText) {
  EXPECT_EQ(dump_json(at(1500ms)),
            R"({"allDone":false,"committed":false,"comps":[)"
            R"({"done":0,"elapsedMs":null,"eta":null,"id":"runtime","msg":"","packagesUnderWay":false,"phase":"idle","rate":0.0,"total":0,"verified":0},)"
            R"({"done":0,"elapsedMs":null,"eta":null,"id":"studio","msg":"","packagesUnderWay":false,"phase":"idle","rate":0.0,"total":0,"verified":0},)"
            R"({"done":0,"elapsedMs":null,"eta":null,"id":"extra","msg":"","packagesUnderWay":false,"phase":"idle","rate":0.0,"total":0,"verified":0}],)"
            R"("core":{"done":0,"eta":null,"rate":0.0,"total":0},"coreReady":false,)"
            R"("sig":"runtime:Idle:0:0:0|studio:Idle:0:0:0|extra:Idle:0:0:0|","t":1500,)"
            R"("totals":{"done":0,"eta":null,"rate":0.0,"total":0}})");
}

TEST_F(SnapshotTest, RatesAreSampledAtMostEveryFifthOfASecond) {
  auto j = job("runtime", "a.deb", 4 * kMiB, Phase::fetching);
  at(0s);  // first sight: no rate yet
  j->progress->done = kMiB;
  EXPECT_EQ(dump_json(comp(at(1s), "runtime")["rate"]), "1048576.0");
  j->progress->done = 3 * kMiB;
  // 0.1 s after the last sample: unchanged.
  EXPECT_EQ(comp(at(1100ms), "runtime")["rate"], 1048576.0);
  // 0.2 s after it: 3 MiB over the 1.1 s from the first sight to the last
  // move.
  const json c = comp(at(1200ms), "runtime");
  EXPECT_EQ(c["rate"], 2859753.0);
  // 1 MiB left at 2.7 MiB/s: 0.4 s, rounded to 0.
  EXPECT_EQ(c["eta"], 0.0);
  EXPECT_EQ(c["phase"], "fetching");
  EXPECT_EQ(c["done"], 3 * kMiB);
  EXPECT_EQ(c["total"], 4 * kMiB);
}

// A rate is what came over the last 10 s (from the first to the last time
// the count was seen to move); a count that stands still longer than its
// usual gap slows it; a download that starts over is measured afresh; a
// snapshot asked for every millisecond keeps one mark per 50 ms.
TEST_F(SnapshotTest, RatesAreMeasuredOverTheLastTenSeconds) {
  // 1000 B/s in pieces of 100 B every 100 ms for 20 s, then (by `then`)
  // another feed; looked at every 100 ms up to `look` (so sampled every
  // 200 ms).
  struct Row {
    std::string name;
    std::function<std::uint64_t(std::int64_t ms)> then;  // the count after 20 s
    std::int64_t look_ms;
    double rate;
  };
  const auto faster = [](std::int64_t ms) { return 20'000 + static_cast<std::uint64_t>(ms / 100) * 200; };
  const auto stalled = [](std::int64_t) -> std::uint64_t { return 20'000; };
  const auto over = [](std::int64_t ms) { return static_cast<std::uint64_t>(ms / 100) * 50; };
  const std::vector<Row> rows = {
      {"twice as fast for 9.8 s", faster, 29'800, 1980},
      {"twice as fast for 10 s", faster, 30'000, 2000},
      {"the last piece just came", stalled, 20'000, 1000},
      {"still for 0.2 s: one gap of it is forgiven", stalled, 20'200, 10'000.0 / 10.1},
      {"still for 10 s", stalled, 30'000, 10'000.0 / 19.9},
      {"started over at 500 B/s", over, 21'000, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    auto j = job("runtime", "a.deb", 1'000'000, Phase::fetching);
    json c;
    for (std::int64_t ms = 0; ms <= row.look_ms; ms += 100) {
      j->progress->done = ms < 20'000 ? static_cast<std::uint64_t>(ms / 100) * 100 : row.then(ms - 20'000);
      c = comp(at(std::chrono::milliseconds(ms)), "runtime");
    }
    EXPECT_EQ(c["rate"], std::round(row.rate));
  }
  // Asked for every millisecond while the count moves every millisecond.
  SetUp();
  auto j = job("runtime", "a.deb", 1'000'000, Phase::fetching);
  for (std::int64_t ms = 0; ms <= 30'000; ++ms) {
    j->progress->done = static_cast<std::uint64_t>(ms);
    at(std::chrono::milliseconds(ms));
  }
  EXPECT_EQ(engine_->rates.with([](auto& rates) { return rates.at("runtime/a.deb").marks.size(); }), 201u);
  EXPECT_EQ(comp(at(30'000ms), "runtime")["rate"], 1000.0);
}

// A feed of 200 B/s that comes in pieces (one a second, as a server that
// writes once a second sends them, or more often), looked at as the window
// and the terminal look: the tick every 100 ms and a redraw every 250 ms.
// From one redraw to the next the time left moves with the clock (by what
// a piece takes, at most, and a second of rounding), and it stays true to
// the rate.
TEST_F(SnapshotTest, AtASteadyFeedTheTimeLeftMovesWithTheClock) {
  struct Row {
    std::string name;
    std::uint64_t piece;
    std::int64_t every_ms;
  };
  const std::vector<Row> rows = {
      {"a piece a second", 200, 1000},
      {"a piece every half second", 100, 500},
      {"a piece every 100 ms", 20, 100},
      {"a byte every 5 ms", 1, 5},
  };
  constexpr std::uint64_t kTotal = 60'000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    auto j = job("runtime", "a.deb", kTotal, Phase::fetching);
    std::optional<std::pair<std::int64_t, double>> before;  // (when, eta) at the last redraw
    double worst = 0;      // how far the time left moved beyond the time passed
    double worst_off = 0;  // how far from what is left at 200 B/s, as a share of it
    for (std::int64_t ms = 0; ms <= 60'000; ms += 5) {
      const std::uint64_t done = row.piece * static_cast<std::uint64_t>(ms / row.every_ms);
      j->progress->done = done;
      if (ms % 100 == 0) at(std::chrono::milliseconds(ms));
      if (ms % 250 != 30) continue;
      const json c = comp(at(std::chrono::milliseconds(ms)), "runtime");
      if (ms < 15'000) continue;  // the first stretch is measured
      ASSERT_TRUE(c["eta"].is_number()) << ms;
      const double eta = c["eta"].get<double>();
      const double left = static_cast<double>(kTotal - done) / 200.0;
      worst_off = std::max(worst_off, std::abs(eta - left) / left);
      if (before) {
        const double passed = static_cast<double>(ms - before->first) / 1000.0;
        worst = std::max(worst, std::abs(eta - before->second) - passed);
      }
      before = {ms, eta};
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_LE(worst_off, 0.01);
  }
}

TEST_F(SnapshotTest, AFinishedJobsRateHalvesOnEverySnapshot) {
  auto j = job("runtime", "a.deb", 1000, Phase::fetching);
  at(0s);
  j->progress->done = 1000;
  // 1000 B/s measured, then halved because the job has all its bytes.
  EXPECT_EQ(comp(at(1s), "runtime")["rate"], 500.0);
  EXPECT_EQ(comp(at(1050ms), "runtime")["rate"], 250.0);
  const json c = comp(at(1100ms), "runtime");
  EXPECT_EQ(c["rate"], 125.0);
  EXPECT_TRUE(c["eta"].is_null());
  // A full sample later it is not measured again: halved once more.
  EXPECT_EQ(comp(at(1300ms), "runtime")["rate"], 63.0);
  // Done, so not shown as fetching.
  EXPECT_EQ(c["phase"], "idle");
}

TEST_F(SnapshotTest, AJobWithoutTotalGrowsItsTotalAndIsNeverHalved) {
  auto j = job("runtime", "a.deb", 0, Phase::fetching);
  at(0s);
  j->progress->done = 4000;
  at(1s);
  const json c = comp(at(1100ms), "runtime");
  EXPECT_EQ(c["rate"], 4000.0);
  EXPECT_EQ(c["total"], 4000);
  EXPECT_TRUE(c["eta"].is_null());
  EXPECT_EQ(c["phase"], "idle");
}

TEST_F(SnapshotTest, DisplayedPhase) {
  struct Row {
    std::optional<Phase> component;  // nothing: no state
    Phase job;
    std::uint64_t done;  // of 100
    std::string shown;
  };
  const std::vector<Row> rows = {
      {std::nullopt, Phase::idle, 0, "idle"},
      {std::nullopt, Phase::fetching, 10, "fetching"},
      {std::nullopt, Phase::unpacking, 10, "unpacking"},
      {std::nullopt, Phase::fetching, 100, "idle"},
      {Phase::waiting, Phase::fetching, 10, "fetching"},
      {Phase::queued, Phase::unpacking, 10, "unpacking"},
      {Phase::installing, Phase::fetching, 10, "installing"},
      {Phase::verifying, Phase::fetching, 10, "verifying"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown + " " + std::string(phase_name(row.job)));
    SetUp();
    if (row.component) engine::emit_phase(*engine_, "runtime", *row.component, "");
    job("runtime", "a.deb", 100, row.job)->progress->done = row.done;
    EXPECT_EQ(comp(at(1s), "runtime")["phase"], row.shown);
  }
}

// A fetching job whose count has not moved for 3 s (its server has not
// answered its HEAD or GET, or sends nothing) says so beside its row; a
// count that moves starts the 3 s again, and a retry's own note wins.
TEST_F(SnapshotTest, AFetchingJobWhoseServerSendsNothingSaysSo) {
  struct Row {
    std::string name;
    std::uint64_t total;
    std::vector<std::pair<Clock::duration, std::uint64_t>> counts;  // (when, done) before the last look
    Clock::duration look;
    bool retrying;
    std::string msg;
    json note;  // which note the message is; null: none (the member is absent)
  };
  const std::vector<Row> rows = {
      {"just under 3 s", 100, {{0s, 0}}, 2999ms, false, "", nullptr},
      {"3 s without an answer", 100, {{0s, 0}}, 3s, false, "waiting for the server", "waiting"},
      {"size not known yet", 0, {{0s, 0}}, 3s, false, "", nullptr},  // not shown as fetching
      {"a body that stalled", 100, {{0s, 0}, {1s, 40}}, 4s, false, "waiting for the server", "waiting"},
      {"bytes came 2.9 s ago", 100, {{0s, 0}, {1s, 40}}, 3900ms, false, "", nullptr},
      {"a retry says its own", 100, {{0s, 10}}, 5s, true, "retrying (2 of 5)", "retrying"},
      {"a retry before 3 s", 100, {{0s, 10}}, 1s, true, "retrying (2 of 5)", "retrying"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    auto j = job("runtime", "a.deb", row.total, Phase::fetching);
    for (const auto& [when, done] : row.counts) {
      j->progress->done = done;
      at(when);
    }
    if (row.retrying) {
      j->progress->retrying = true;
      j->progress->retry_counted = 2;
    }
    const json shown = comp(at(row.look), "runtime");
    EXPECT_EQ(shown["msg"], row.msg);
    EXPECT_EQ(shown.contains("note") ? shown["note"] : json(), row.note);
  }
  // A job whose HEAD has not answered (its size still unknown) counts as
  // waiting too, beside a job of the same component whose bytes come.
  SetUp();
  auto moving = job("runtime", "a.deb", 100, Phase::fetching);
  job("runtime", "b.deb", 0, Phase::fetching);
  for (const auto when : {0s, 1s, 2s}) {
    moving->progress->done += 10;
    at(when);
  }
  moving->progress->done += 10;
  EXPECT_EQ(comp(at(3s), "runtime")["msg"], "waiting for the server");
  // The note goes once bytes come again.
  SetUp();
  auto j = job("runtime", "a.deb", 100, Phase::fetching);
  at(0s);
  EXPECT_EQ(comp(at(5s), "runtime")["msg"], "waiting for the server");
  j->progress->done = 1;
  EXPECT_EQ(comp(at(5100ms), "runtime")["msg"], "");
  EXPECT_FALSE(comp(at(5100ms), "runtime").contains("note"));
  EXPECT_EQ(comp(at(5100ms), "runtime")["phase"], "fetching");
}

// A download that was cancelled (a stop, a close, a deselect) says so as
// data, `stopped`, wherever the component shows the failure: from the job
// whose prefetch was cancelled, or from the phase the worker set. A failure
// whose text merely ends in ": cancelled" is the failure it is.
TEST_F(SnapshotTest, AStoppedDownloadSaysSoAsDataNotByItsText) {
  struct Row {
    std::string name;
    std::optional<JobOutcome::Failed> job;  // the prefetch's outcome
    std::optional<bool> worker;             // the worker's error phase, stopped or not
    std::string msg;
    json stopped;  // null: the member is absent
  };
  const std::vector<Row> rows = {
      {"a cancelled prefetch", JobOutcome::Failed{"a.deb: cancelled", true}, std::nullopt,
       "a.deb: cancelled", true},
      {"a failed prefetch that says cancelled", JobOutcome::Failed{"a.deb: cancelled", false}, std::nullopt,
       "a.deb: cancelled", nullptr},
      {"a server that says cancelled", JobOutcome::Failed{"a.deb: GET http://h/x: cancelled", false},
       std::nullopt, "a.deb: GET http://h/x: cancelled", nullptr},
      {"the worker's cancel", std::nullopt, true, "x: cancelled", true},
      {"the worker's failure named so", std::nullopt, false, "x: cancelled", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    if (row.job) {
      auto j = job("runtime", "a.deb", 100, Phase::error);
      j->outcome.set(JobOutcome{*row.job});
    }
    if (row.worker) engine::emit_phase(*engine_, "runtime", Phase::error, row.msg, *row.worker);
    const json shown = comp(at(1s), "runtime");
    EXPECT_EQ(shown["phase"], "error");
    EXPECT_EQ(shown["msg"], row.msg);
    EXPECT_EQ(shown.contains("stopped") ? shown["stopped"] : json(), row.stopped);
  }
  // A component that is no longer in error says nothing of a stop, nor
  // one whose later error (a retry with its partner that failed) is a
  // failure.
  for (const Phase later : {Phase::queued, Phase::error}) {
    SCOPED_TRACE(std::string(phase_name(later)));
    SetUp();
    engine::emit_phase(*engine_, "runtime", Phase::error, "x: cancelled", true);
    engine::emit_phase(*engine_, "runtime", later, "apt failed");
    EXPECT_FALSE(comp(at(1s), "runtime").contains("stopped"));
  }
}

// What a failure needs before another run can mend it comes as data,
// `cause`, wherever the component shows the failure: from the job whose
// prefetch failed, or from the phase the worker set; with the kind always,
// and the path, pid and owner where the cause names them. A failure without
// one, a stop (whatever it met on its way), and a component no longer in
// error carry none.
TEST_F(SnapshotTest, AFailureSaysWhatItNeedsAsData) {
  using Kind = FailureCause::Kind;
  FailureCause full(Kind::disk_full, "/m/.installer");
  FailureCause taken(Kind::folder_taken, "/m/.installer");
  taken.pid = 4242;
  FailureCause lock(Kind::lock_unreadable, "/m/.installer/.veltrane-installer.lock");
  lock.owner = "root";
  struct Row {
    std::string name;
    std::optional<JobOutcome::Failed> job;
    std::optional<std::pair<bool, FailureCause>> worker;  // stopped, cause
    json cause;  // null: the member is absent
  };
  const std::vector<Row> rows = {
      {"a prefetch on a full disk", JobOutcome::Failed{"a.deb: write: x", false, full}, std::nullopt,
       {{"kind", "disk-full"}, {"path", "/m/.installer"}}},
      {"a prefetch in a folder taken", JobOutcome::Failed{"a.deb: another", false, taken}, std::nullopt,
       {{"kind", "folder-taken"}, {"path", "/m/.installer"}, {"pid", 4242}}},
      {"the worker's failure of a lock file",  std::nullopt, std::pair{false, lock},
       {{"kind", "lock-unreadable"}, {"path", "/m/.installer/.veltrane-installer.lock"}, {"owner", "root"}}},
      {"the worker's failure of a checksum", std::nullopt, std::pair{false, FailureCause(Kind::checksum)},
       {{"kind", "checksum"}}},
      {"a failure without one", JobOutcome::Failed{"a.deb: GET x: HTTP 503", false}, std::nullopt, nullptr},
      {"a cancelled prefetch that met a full disk", JobOutcome::Failed{"a.deb: write: x", true, full}, std::nullopt,
       nullptr},
      {"the worker's cancel that met a full disk", std::nullopt, std::pair{true, full}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    if (row.job) {
      auto j = job("runtime", "a.deb", 100, Phase::error);
      j->outcome.set(JobOutcome{*row.job});
    }
    if (row.worker) {
      engine::emit_phase(*engine_, "runtime", Phase::error, "x", row.worker->first, row.worker->second);
    }
    const json shown = comp(at(1s), "runtime");
    EXPECT_EQ(shown["phase"], "error");
    EXPECT_EQ(shown.contains("cause") ? shown["cause"] : json(), row.cause);
  }
  SetUp();
  engine::emit_phase(*engine_, "runtime", Phase::error, "x", false, full);
  engine::emit_phase(*engine_, "runtime", Phase::queued, "");
  EXPECT_FALSE(comp(at(1s), "runtime").contains("cause"));
  // Only in error, whatever comes with another phase.
  engine::emit_phase(*engine_, "runtime", Phase::waiting, "x", false, full);
  EXPECT_FALSE(comp(at(2s), "runtime").contains("cause"));
}

// A component whose packages are being installed says so
// (`packagesUnderWay`): the privileged helper finishes that transaction even
// after the program has gone. Only while it installs, and only packages: a
// model file being placed is none.
TEST_F(SnapshotTest, PackagesUnderWayOnlyWhileAComponentInstallsPackages) {
  engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text(R"([
    {"id":"runtime","name":"Runtime","artifacts":[{"file":"r.deb","method":"deb","size":10,
                                                   "url":"http://127.0.0.1:9/r.deb"}]},
    {"id":"brain","name":"Brain","artifacts":[{"file":"b.gguf","method":"store","size":10,"dest":"{models}",
                                               "url":"http://127.0.0.1:9/b.gguf"}]}])")),
                                 tmp_ / "payload", sink_);
  struct Row {
    const char* comp;
    Phase phase;
    bool under_way;
  };
  for (const Row& row : {Row{"runtime", Phase::installing, true}, Row{"runtime", Phase::configuring, false},
                         Row{"runtime", Phase::fetching, false}, Row{"brain", Phase::installing, false}}) {
    SCOPED_TRACE(std::string(row.comp) + " " + std::string(phase_name(row.phase)));
    engine::emit_phase(*engine_, row.comp, row.phase, "");
    EXPECT_EQ(comp(at(1s), row.comp)["packagesUnderWay"], row.under_way);
  }
}

TEST_F(SnapshotTest, TotalsSkipSkippedAndCoreFollowsTheCommit) {
  job("runtime", "r.deb", 100)->progress->done = 10;
  job("studio", "s.deb", 200)->progress->done = 20;
  job("extra", "e.deb", 400)->progress->done = 40;
  engine::emit_phase(*engine_, "extra", Phase::skipped, "Not selected");

  json s = at(1s);
  EXPECT_EQ(s["totals"]["done"], 30);
  EXPECT_EQ(s["totals"]["total"], 300);
  // Before the commit: every component that is not background.
  EXPECT_EQ(s["core"]["done"], 10);
  EXPECT_EQ(s["core"]["total"], 100);
  // Skipped components still appear.
  EXPECT_EQ(comp(s, "extra")["done"], 40);

  engine_->core.set({"runtime", "studio"});
  s = at(2s);
  EXPECT_EQ(s["core"]["done"], 30);
  EXPECT_EQ(s["core"]["total"], 300);
}

TEST_F(SnapshotTest, ElapsedAndSignature) {
  engine::emit_phase(*engine_, "runtime", Phase::fetching, "Downloading runtime.");
  auto j = job("runtime", "a.deb", 100 * kMiB, Phase::fetching);
  j->progress->done = 812 * 65536 + 5;
  const auto started = *engine_->components.copy().at("runtime").started;
  const json s = engine::build_snapshot(*engine_, started + 1234567us);
  EXPECT_EQ(comp(s, "runtime")["elapsedMs"], 1234);
  EXPECT_EQ(s["sig"], "runtime:Fetching:812:0:20|studio:Idle:0:0:0|extra:Idle:0:0:0|");

  engine::emit_phase(*engine_, "runtime", Phase::done, "Ready");
  const auto finished = *engine_->components.copy().at("runtime").finished;
  EXPECT_EQ(comp(engine::build_snapshot(*engine_, finished + 1h), "runtime")["elapsedMs"],
            std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count());
}

TEST_F(SnapshotTest, TickEmitsOnChangeAndEveryTenthQuietCycle) {
  engine::TickState state;
  EXPECT_TRUE(engine::tick_once(*engine_, state));  // a first signature always differs
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(engine::tick_once(*engine_, state));
  }
  EXPECT_TRUE(engine::tick_once(*engine_, state));  // the tenth quiet cycle
  engine::emit_phase(*engine_, "runtime", Phase::queued, "Queued");
  EXPECT_TRUE(engine::tick_once(*engine_, state));
  EXPECT_FALSE(engine::tick_once(*engine_, state));
  // A message of the same length changes nothing until the tenth cycle.
  engine::emit_phase(*engine_, "runtime", Phase::queued, "Queuex");
  EXPECT_FALSE(engine::tick_once(*engine_, state));
  EXPECT_EQ(sink_->events("engine:tick").size(), 3u);
}

TEST_F(SnapshotTest, WithoutComponentsTheFirstTickComesOnTheTenthCycle) {
  auto e = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]")), tmp_ / "payload",
                                sink_);
  engine::TickState state;
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(engine::tick_once(*e, state));
  EXPECT_TRUE(engine::tick_once(*e, state));
}

TEST_F(SnapshotTest, TheTickTaskPushesSnapshots) {
  EngineOptions options;
  options.tick_period = 1ms;
  auto e = engine::new_engine(testing::parse_or_fail(testing::manifest_text(kComponents)),
                              Payload::directory(tmp_ / "payload"), sink_, false, options);
  ASSERT_TRUE(sink_->wait_for("engine:tick", 1));
  const auto ticks = sink_->events("engine:tick");
  EXPECT_EQ(ticks.front().payload["sig"], "runtime:Idle:0:0:0|studio:Idle:0:0:0|extra:Idle:0:0:0|");
}

}  // namespace
}  // namespace veltrane::installer
