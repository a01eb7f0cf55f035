/*
 * Checks how the engine commits a selection and how it drops components, on an engine built from
 * manifest text with a payload folder and a recording event sink. The commit is called through
 * engine::commit_selection with the engine, the picked ids and an optional models folder. The
 * worker start is replaced by a recorder, so these tests see the order and core set that the
 * commit hands over, but no install runs. The deselect tests plant remote jobs by hand, marked
 * started or not, with partial download files beside them. They then wait for the engine to go
 * idle and check what its cleanup removed or kept.
 */
#include "veltrane/installer/worker/commit.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/sources.hpp"

namespace veltrane::installer {
namespace commit_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

using Ids = std::vector<std::string>;

// A component with the given fields (JSON members after id and name); no
// artifacts unless they are given.
std::string component(const std::string& id, const std::string& more = "") {
  // The empty artifacts array is added only when `more` does not name artifacts, so the key is
  // never written twice; component("a") gives {"id":"a","name":"a","artifacts":[]}.
  const std::string artifacts =
      more.find("\"artifacts\"") == std::string::npos ? R"(,"artifacts":[])" : "";
  return R"({"id":")" + id + R"(","name":")" + id + "\"" + artifacts + more + "}";
}

std::string components(const std::vector<std::string>& list) {
  std::string out = "[";
  // The comma goes before every item but the first, so {} gives "[]".
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]";
}

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox lives in the temporary folder. The installers URL points at a loopback port.
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string())
        .set("VELTRANE_OFFLINE", "")
        .set("VELTRANE_INSTALLERS_URL", "http://127.0.0.1:9/");
    fs::create_directories(tmp_ / "payload");
    // Bundling app.deb lets the "app" component's artifact in CoreFirstOrderPhasesJobsAndWorker
    // end with a ready outcome, without any download.
    testing::write_text(tmp_ / "payload" / "app.deb", "app!");
  }

  std::shared_ptr<Engine> make(const std::string& comps) {
    EngineOptions options;
    // This delay is the window within which a reselected artifact's new job keeps the files that
    // the old job's cleanup would remove.
    options.cleanup_delay = 800ms;
    // Records each worker start instead of running it. The core set is copied at call time, so the
    // tests can see that core was already set when the worker was started.
    options.start_worker = [this](const std::shared_ptr<Engine>& e, const Ids& order) {
      std::lock_guard lock(mutex_);
      worker_calls_.push_back({order, e->core.copy()});
    };
    return testing::test_engine(testing::parse_or_fail(testing::manifest_text(comps)),
                                tmp_ / "payload", sink_, std::move(options));
  }

  // A started remote job of `component` whose download files exist.
  std::shared_ptr<Job> started_remote_job(Engine& e, const std::string& comp, const std::string& file,
                                          fs::path* dest_out = nullptr) {
    Artifact a;
    a.file = file;
    a.method = "deb";
    auto job = std::make_shared<Job>(comp + "/" + file, a,
                                     ArtifactSource{ArtifactSource::Remote{{"http://127.0.0.1:9/x"}}},
                                     comp, false);
    // Marked started, because deselect and commit cancel only started jobs; a job never started is
    // kept for reuse.
    job->started = true;
    e.jobs.with([&](auto& map) { map[job->key] = job; });
    const auto dest = paths::download_path("DGX", a, engine::dirs(e));
    EXPECT_TRUE(dest.has_value());
    // Both the part file and the state file are written, so that a test can see whether the
    // cleanup removed them.
    for (const auto& p : {fetch::part_path(*dest), fetch::state_path(*dest)}) {
      testing::write_text(p, "partial");
    }
    if (dest_out) *dest_out = *dest;
    return job;
  }

  struct WorkerCall {
    Ids order;
    std::set<std::string> core;
  };

  TempDir tmp_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::mutex mutex_;
  std::vector<WorkerCall> worker_calls_;
};

TEST_F(Commit, CoreFirstOrderPhasesJobsAndWorker) {
  auto e = make(components({
      component("studio", R"(,"background":true,"priority":1)"),
      component("app", R"(,"requires":["weights"],"artifacts":[{"file":"app.deb","method":"deb"}])"),
      component("weights", R"(,"background":true,"priority":90)"),
      component("unpicked"),
  }));
  // Only studio and app are picked; weights comes in through app's requires. Core components run
  // first, a requirement before its dependant, so the order is weights, app, then studio. Studio
  // is background, so it comes last despite its priority of 1.
  ASSERT_TRUE(engine::commit_selection(e, {"studio", "app"}, std::nullopt).has_value());

  const Ids order = {"weights", "app", "studio"};
  EXPECT_EQ(e->order.copy(), order);
  EXPECT_EQ(e->core.copy(), (std::set<std::string>{"app", "weights"}));
  ASSERT_EQ(worker_calls_.size(), 1u);
  EXPECT_EQ(worker_calls_[0].order, order);
  EXPECT_EQ(worker_calls_[0].core, (std::set<std::string>{"app", "weights"}));

  // Phases announced in manifest order.
  const auto phases = sink_->events("engine:phase");
  // Each manifest component gets one phase event, in manifest order. The unpicked component is
  // announced as skipped.
  ASSERT_EQ(phases.size(), 4u);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"studio", "queued", "Queued"},
      {"app", "queued", "Queued"},
      {"weights", "queued", "Queued"},
      {"unpicked", "skipped", "Not selected"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(phases[i].payload["id"], std::get<0>(expected[i]));
    EXPECT_EQ(phases[i].payload["phase"], std::get<1>(expected[i]));
    EXPECT_EQ(phases[i].payload["msg"], std::get<2>(expected[i]));
  }

  // The app's bundled artifact has a started foreground job.
  const auto jobs = e->jobs.copy();
  ASSERT_EQ(jobs.count("app/app.deb"), 1u);
  const auto job = jobs.at("app/app.deb");
  EXPECT_TRUE(job->started.load());
  EXPECT_FALSE(job->background);
  // Waits until the job's outcome is no longer pending; it is ready because app.deb is bundled.
  ASSERT_TRUE(job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, 20s));
  ASSERT_NE(job->outcome.get().ready(), nullptr);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

TEST_F(Commit, SecondCommitIsRefusedAndChangesNothing) {
  auto e = make(components({component("a"), component("b")}));
  ASSERT_TRUE(engine::commit_selection(e, {"a"}, std::nullopt).has_value());
  const Dirs before = engine::dirs(*e);
  const auto events_before = sink_->events("engine:phase").size();

  // The second commit has a different selection and a models folder. It is refused outright:
  // order, dirs, phase events and worker starts all stay as the first commit left them.
  const auto second = engine::commit_selection(e, {"b"}, std::string("/elsewhere"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Install already started");
  EXPECT_EQ(e->order.copy(), Ids{"a"});
  EXPECT_EQ(engine::dirs(*e), before);
  EXPECT_EQ(sink_->events("engine:phase").size(), events_before);
  EXPECT_EQ(worker_calls_.size(), 1u);
}

TEST_F(Commit, ModelsFolder) {
  struct Row {
    std::optional<std::string> given;
    // A missing value means the models folder stays as the engine built it.
    std::optional<std::string> models;  // nothing: unchanged
  };
  // A missing, empty or blank value leaves the folder unchanged. Spaces around a path are trimmed,
  // and braces are not expanded.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t \n", std::nullopt},
      {"  /srv/models  ", "/srv/models"},
      {"{data}/m", "{data}/m"},  // taken as written
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given.value_or("(none)"));
    auto e = make(components({component("a")}));
    const std::string before = engine::dirs(*e).models;
    ASSERT_TRUE(engine::commit_selection(e, {"a"}, row.given).has_value());
    EXPECT_EQ(engine::dirs(*e).models, row.models.value_or(before));
  }
}

TEST_F(Commit, DropsTheJobsOfPrefetchedComponentsLeftOut) {
  auto e = make(components({component("a"), component("dropped")}));
  // A job started before the commit, for a component the commit leaves out, is cancelled and
  // removed from the job map.
  auto job = started_remote_job(*e, "dropped", "d.deb");
  ASSERT_TRUE(engine::commit_selection(e, {"a"}, std::nullopt).has_value());
  EXPECT_TRUE(job->progress->cancelled());
  EXPECT_EQ(e->jobs.copy().count("dropped/d.deb"), 0u);
  EXPECT_TRUE(engine::wait_idle(*e, 20s));
}

TEST_F(Commit, DeselectCancelsRemovesAndCleansUp) {
  auto e = make(components({component("a")}));
  fs::path dest;
  auto started = started_remote_job(*e, "a", "one.deb", &dest);
  // A job never started stays for reuse.
  Artifact idle;
  idle.file = "two.deb";
  idle.method = "deb";
  auto waiting = std::make_shared<Job>("a/two.deb", idle,
                                       ArtifactSource{ArtifactSource::Remote{{"http://127.0.0.1:9/y"}}},
                                       "a", false);
  e->jobs.with([&](auto& map) { map[waiting->key] = waiting; });

  // Deselecting cancels and removes the started job but keeps the unstarted one in the map.
  engine::deselect(e, "a");
  EXPECT_TRUE(started->progress->cancelled());
  EXPECT_FALSE(waiting->progress->cancelled());
  const auto jobs = e->jobs.copy();
  EXPECT_EQ(jobs.count("a/one.deb"), 0u);
  EXPECT_EQ(jobs.count("a/two.deb"), 1u);

  // Once idle, the cancelled job's partial and state files are gone.
  ASSERT_TRUE(engine::wait_idle(*e, 20s));
  EXPECT_FALSE(fs::exists(fetch::part_path(dest)));
  EXPECT_FALSE(fs::exists(fetch::state_path(dest)));
}

TEST_F(Commit, ReselectedWithinTheDelayKeepsTheNewJobsFiles) {
  auto e = make(components({component("a")}));
  fs::path dest;
  started_remote_job(*e, "a", "one.deb", &dest);
  engine::deselect(e, "a");
  // Ticked again at once: a new job for the same artifact is started and
  // writes the same files.
  auto again = started_remote_job(*e, "a", "one.deb");
  ASSERT_TRUE(engine::wait_idle(*e, 20s));
  EXPECT_TRUE(fs::exists(fetch::part_path(dest)));
  EXPECT_TRUE(fs::exists(fetch::state_path(dest)));
  EXPECT_FALSE(again->progress->cancelled());
}

TEST_F(Commit, DeselectWithoutJobsChangesNothing) {
  auto e = make(components({component("a")}));
  // Deselecting a component without jobs, or an unknown id, leaves no jobs and starts no task.
  engine::deselect(e, "a");
  engine::deselect(e, "nothing-here");
  EXPECT_TRUE(e->jobs.copy().empty());
  EXPECT_EQ(e->running_tasks.get(), 0u);
}

}  // namespace commit_test
}  // namespace veltrane::installer
