// The install worker against bundled files, a stand-in privileged helper
// and, for the cancel case, the loopback test server: the walk, its phase
// texts, the package transaction, the retry with a fallback partner, the
// milestones with the held-back keys, and the verified counts of files that
// needed no download.
#include "veltrane/installer/worker/worker.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine_test_support.hpp"
#include "standin_bin.hpp"
#include "terminal_support.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/worker/commit.hpp"
#include "veltrane/installer/core/snapshot.hpp"

namespace veltrane::installer {
namespace worker_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StandinBin;
using testing::StandinHelper;
using testing::write_text;
using Ids = std::vector<std::string>;

// Records every event in arrival order; `on_milestone` runs inside emit, on
// the worker's thread, before the event is stored.
class OrderedSink : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  void emit(std::string_view name, const json& payload) override {
    if (name == "engine:milestone" && on_milestone) on_milestone(payload);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    }
    changed_.notify_all();
  }

  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<json> of(std::string_view name) const {
    std::vector<json> out;
    for (const auto& e : all()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  bool wait_for_milestone(std::string_view kind, std::chrono::milliseconds limit = 30s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.name == "engine:milestone" && e.payload.value("kind", "") == kind) return true;
      }
      return false;
    });
  }

  std::function<void(const json&)> on_milestone;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

// (phase, msg) as a text "phase:msg".
using Steps = std::vector<std::string>;

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    elevated::drop_helper();
    box_ = bin_.root() / "box";
    fs::create_directories(box_ / "payload");
    fs::create_directories(box_ / "tmp");
    bin_.env()
        .set("VELTRANE_SANDBOX", (box_ / "sandbox").string())
        .set("VELTRANE_OFFLINE", "1")
        .set("VELTRANE_INSTALLERS_URL", std::nullopt)
        .set("TMPDIR", (box_ / "tmp").string())
        .set("DISPLAY", std::nullopt)
        .set("WAYLAND_DISPLAY", std::nullopt);
    bin_.as_root(true);  // the helper is started directly
    fetch::Timing t;
    t.attempt_backoff = 1ms;
    t.segment_backoff = 1ms;
    t.background_poll = 20ms;
    fetch::set_timing(t);
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_TRUE(engine::wait_idle(*engine_, 30s));
    }
    elevated::drop_helper();
    fetch::set_timing(fetch::Timing{});
  }

  // A fresh start for the next row of a table: a sandbox of its own, a new
  // sink, a new helper that has answered nothing yet.
  void reset(const std::string& row) {
    if (engine_) {
      ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
    }
    engine_.reset();
    elevated::drop_helper();
    bin_.env().set("VELTRANE_SANDBOX", (box_ / ("sandbox-" + std::to_string(++rows_))).string());
    sink_ = std::make_shared<OrderedSink>();
    for (const auto& entry : fs::directory_iterator(bin_.root() / "helper")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("task-", 0) == 0 || name.rfind("helper-", 0) == 0 || name == "helper.count") {
        fs::remove(entry.path());
      }
    }
    (void)row;
  }

  // A file in the payload folder; `file` with its content.
  void bundle(const std::string& file, const std::string& content = "data") {
    write_text(box_ / "payload" / file, content);
  }

  // Builds the engine over `components` (a JSON array text) with a key
  // store in the sandbox.
  void build(const std::string& components, EngineOptions options = {}) {
    const std::string extra =
        R"(,"keys":{"providers":[],"stores":[{"format":"vtke","dir":"{data}/store"}]})";
    engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text(components, extra)),
                                   box_ / "payload", sink_, std::move(options));
  }

  // Commits `wanted` and waits for the all-done milestone.
  void install(const Ids& wanted) {
    ASSERT_TRUE(engine::commit_selection(engine_, wanted, std::nullopt).has_value());
    ASSERT_TRUE(sink_->wait_for_milestone("all-done"));
    ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
  }

  Steps steps_of(const std::string& id) const {
    Steps out;
    for (const auto& e : sink_->of("engine:phase")) {
      if (e.at("id") == id) {
        out.push_back(e.at("phase").get<std::string>() + ":" + e.at("msg").get<std::string>());
      }
    }
    return out;
  }
  std::string final_of(const std::string& id) const {
    const Steps s = steps_of(id);
    return s.empty() ? "" : s.back();
  }
  // "level comp: text" of every log line.
  Steps logs() const {
    Steps out;
    for (const auto& e : sink_->of("engine:log")) {
      const std::string comp = e.at("comp").is_null() ? "-" : e.at("comp").get<std::string>();
      out.push_back(e.at("level").get<std::string>() + " " + comp + ": " +
                    e.at("text").get<std::string>());
    }
    return out;
  }
  json milestone(const std::string& kind) const {
    for (const auto& m : sink_->of("engine:milestone")) {
      if (m.at("kind") == kind) return m;
    }
    return nullptr;
  }
  fs::path models() const { return fs::path(engine::dirs(*engine_).models); }
  fs::path store() const { return fs::path(engine::dirs(*engine_).data) / "store"; }

  StandinBin bin_{{"id", "sudo", "pkexec"}};
  StandinHelper helper_{bin_.root()};
  fs::path box_;
  std::shared_ptr<OrderedSink> sink_ = std::make_shared<OrderedSink>();
  std::shared_ptr<Engine> engine_;
  int rows_ = 0;
};

std::string deb(const std::string& file, const std::string& label = "") {
  return R"({"file":")" + file + R"(","method":"deb")" +
         (label.empty() ? "" : R"(,"label":")" + label + R"(")") + "}";
}
std::string model(const std::string& file, std::uint64_t size) {
  return R"({"file":")" + file + R"(","method":"store","size":)" + std::to_string(size) + "}";
}
std::string comp(const std::string& id, const std::string& name, const std::string& artifacts,
                 const std::string& more = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","artifacts":[)" + artifacts + "]" +
         more + "}";
}

// --- a stop that ends the administrator helper -----------------------------------

// A component's package step whose administrator helper ends under it: the
// step is the run's stop (stopped, no cause, no "✗" line) when the run's
// stop was taken before the helper's end was read, or when a stop's signal
// ended the helper and the stop follows within the wait; otherwise it is
// the component's failure, in the helper's words.
struct HelperEndRow {
  const char* name;
  const char* task;          // the helper's first task script
  bool stop_first;           // the stop is taken before the helper ends
  bool stop_after;           // the stop is taken once the helper's end is read
  std::chrono::milliseconds wait;
  bool stopped;
  bool stop_late = false;  // the stop is taken once the component is judged
};

TEST_F(Worker, AHelperEndedByTheRunsStopIsAStopNotAFailure) {
  const HelperEndRow rows[] = {
      {"Ctrl-C ends the helper, the stop follows", "kill -INT $$\n", false, true, 30s, true},
      {"SIGTERM ends the helper, the stop follows", "kill -TERM $$\n", false, true, 30s, true},
      {"a hang-up ends the helper, the stop follows", "kill -HUP $$\n", false, true, 30s, true},
      {"the stop follows at the product's wait", "kill -INT $$\n", false, true, 5'000ms, true},
      {"Ctrl-C ends the helper, no stop of the run", "kill -INT $$\n", false, false, 200ms, false},
      {"the stop comes after the wait", "kill -INT $$\n", false, false, 1ms, false, true},
      {"SIGKILL ends the helper, the stop follows", "kill -KILL $$\n", false, true, 30s, false},
      {"the helper exits, the stop follows", "exit 1\n", false, true, 30s, false},
      {"the stop first, then the helper exits", "while [ ! -e \"$dir/go\" ]; do sleep 0.01; done\nexit 1\n",
       true, false, 30s, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset(row.name);
    std::error_code ec;
    fs::remove(bin_.root() / "helper" / "go", ec);
    bundle("rt.deb");
    helper_.on_task(1, row.task);
    EngineOptions options;
    options.helper_stop_wait = row.wait;
    build("[" + comp("rt", "Runtime", deb("rt.deb")) + "]", options);
    ASSERT_TRUE(engine::commit_selection(engine_, {"rt"}, std::nullopt).has_value());
    const fs::path pid_file = bin_.root() / "helper" / "helper.pid";
    ASSERT_TRUE(testing::wait_until_true([&] { return helper_.tasks().size() == 1; }, 30s));
    if (row.stop_first) {
      engine::begin_close(*engine_);
      write_text(bin_.root() / "helper" / "go", "");
    }
    if (row.stop_after) {
      const pid_t pid = static_cast<pid_t>(std::stol(testing::read_text(pid_file)));
      ASSERT_TRUE(testing::wait_until_true([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 30s));
      engine::begin_close(*engine_);
    }
    ASSERT_TRUE(testing::wait_until_true([&] { return engine::phase_of(*engine_, "rt") == Phase::error; }, 30s))
        << final_of("rt");
    if (row.stop_late) engine::begin_close(*engine_);
    const json c = engine::build_snapshot(*engine_).at("comps").at(0);
    EXPECT_EQ(c.contains("stopped"), row.stopped) << c;
    EXPECT_FALSE(row.stopped && c.contains("cause")) << c;
    bool error_line = false;
    for (const json& line : sink_->of("engine:log")) {
      if (line.at("level") == "error" && line.at("comp") == "rt") {
        error_line = true;
        EXPECT_EQ(line.contains("stopped"), row.stopped) << line;
      }
    }
    EXPECT_TRUE(error_line);
    ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
  }
}

// --- the walk and its phase texts ----------------------------------------------

TEST_F(Worker, PhaseTextsByTheShapeOfTheComponent) {
  struct Row {
    std::string name;
    std::string artifacts;
    Steps steps;          // of component "c"
    Steps ok_lines;       // its "ok" log lines
    std::size_t helper_tasks;
  };
  const std::vector<Row> rows = {
      {"two packages: one transaction",
       deb("a.deb") + "," + deb("b.deb"),
       {"queued:Queued", "waiting:Waiting for download", "installing:Installing packages",
        "done:2 packages installed"},
       {"ok c: 2 packages installed"},
       1},
      {"one package on its own",
       deb("a.deb", "The daemon"),
       {"queued:Queued", "waiting:Waiting for download", "installing:Installing package",
        "done:Package installed"},
       {"ok c: The daemon \u2014 Package installed"},
       1},
      {"a package and a model file each on its own",
       deb("a.deb") + "," + model("m.gguf", 5),
       {"queued:Queued", "waiting:Waiting for download", "installing:Installing package",
        "installing:Placing model files", "done:Ready"},
       {"ok c: a.deb \u2014 Package installed", "ok c: m.gguf \u2014 Ready"},
       1},
      {"no artifacts", "", {"queued:Queued", "done:Installed"}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset(row.name);
    bundle("a.deb");
    bundle("b.deb");
    bundle("m.gguf", "12345");
    build("[" + comp("c", "Core", row.artifacts, R"(,"required":true)") + "]");
    install({});
    EXPECT_EQ(steps_of("c"), row.steps);
    Steps ok_lines;
    for (const auto& line : logs()) {
      if (line.rfind("ok c:", 0) == 0) ok_lines.push_back(line);
    }
    EXPECT_EQ(ok_lines, row.ok_lines);
    EXPECT_EQ(helper_.tasks().size(), row.helper_tasks);
    if (row.helper_tasks == 1 && row.name.rfind("two", 0) == 0) {
      const std::string payload = (box_ / "payload").string();
      EXPECT_EQ(helper_.tasks()[0], R"({"ops":[{"op":"apt","debs":[")" + payload + R"(/a.deb",")" +
                                        payload + R"(/b.deb"]}]})");
    }
    EXPECT_EQ(milestone("all-done").at("ok"), true);
  }
}

// While the package manager runs, the share it reports is shown on the
// transaction's jobs in order; on success every job counts in full.
TEST_F(Worker, TheTransactionsProgressIsSpreadOverItsJobs) {
  bundle("a.deb", std::string(600, 'a'));
  bundle("b.deb", std::string(400, 'b'));
  EngineOptions options;
  options.spread_period = 5ms;
  build("[" + comp("c", "Core", deb("a.deb") + "," + deb("b.deb"), R"(,"required":true)") + "]",
        options);
  const fs::path go = bin_.root() / "helper" / "go";
  helper_.on_task(1,
                  "printf '{\"progress\":75.0,\"text\":\"Unpacking\"}\\n'\n"
                  "i=0\n"
                  "while [ ! -f \"$dir/go\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "printf '{\"ok\":true}\\n'\n");
  ASSERT_TRUE(engine::commit_selection(engine_, {}, std::nullopt).has_value());
  const auto jobs = engine::ensure_jobs(engine_, "c", false);
  ASSERT_EQ(jobs.size(), 2u);
  // 75 % of 1000 bytes: the first job's 600, then 150 of the second's 400.
  const auto spread = [&] {
    return jobs[0]->progress->verified.load() == 600 && jobs[1]->progress->verified.load() == 150;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!spread() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(spread()) << jobs[0]->progress->verified.load() << " "
                        << jobs[1]->progress->verified.load();
  EXPECT_EQ(final_of("c"), "installing:Installing packages");
  write_text(go, "");
  ASSERT_TRUE(sink_->wait_for_milestone("all-done"));
  EXPECT_EQ(final_of("c"), "done:2 packages installed");
  EXPECT_EQ(jobs[0]->progress->verified.load(), 600u);
  EXPECT_EQ(jobs[1]->progress->verified.load(), 400u);
}

// Without a thread for the worker nothing is installed: the components end
// in error with the reason, which is logged, and both milestones still come
// (a front end waiting for "all-done" would otherwise wait for ever).
TEST_F(Worker, NoThreadForTheWorkerEndsTheComponentsInError) {
  EngineOptions options;
  options.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  build("[" + comp("c", "Core", "", R"(,"required":true)") + "]", options);
  ASSERT_TRUE(engine::commit_selection(engine_, {}, std::nullopt).has_value());
  const Steps steps = steps_of("c");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], "queued:Queued");
  EXPECT_EQ(steps[1].rfind("error:cannot start a thread: ", 0), 0u) << steps[1];
  const Steps lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error -: cannot start a thread: ", 0), 0u) << lines[0];
  const auto milestones = sink_->of("engine:milestone");
  ASSERT_EQ(milestones.size(), 2u);
  EXPECT_EQ(milestones[0].at("kind"), "core-ready");
  EXPECT_EQ(milestones[1].at("kind"), "all-done");
  EXPECT_EQ(milestones[1].at("ok"), false);
  EXPECT_EQ(milestones[1].at("failed"), json::array({"c"}));
}

TEST_F(Worker, AModelFileAlreadyInPlaceIsNotInstalledAgain) {
  build("[" + comp("c", "Core", model("m.gguf", 5), R"(,"required":true)") + "]");
  write_text(models() / "m.gguf", "12345");
  install({});
  EXPECT_EQ(steps_of("c"),
            (Steps{"queued:Queued", "waiting:Waiting for download", "done:Already installed"}));
  // The snapshot counts the file in place as transferred and verified whole.
  const json snap = engine::build_snapshot(*engine_);
  const json c = snap.at("comps").at(0);
  EXPECT_EQ(c.at("done"), 5);
  EXPECT_EQ(c.at("total"), 5);
  EXPECT_EQ(c.at("verified"), 5);
}

// A verified copy found in the download cache counts as verified in full,
// just as one in place does; a bundled file is counted as it is copied.
TEST_F(Worker, FilesThatNeedNoDownloadShowAsVerified) {
  build("[" + comp("c", "Core",
                   R"({"file":"cached.bin","method":"none","size":6,"sha256":"abc"},)"
                   R"({"file":"placed.gguf","method":"store","size":4})",
                   R"(,"required":true)") +
        "]");
  const fs::path cached = fs::path(engine::dirs(*engine_).cache) / "DGX" / "cached.bin";
  write_text(cached, "cached");
  write_text(cached.string() + ".ok", " ABC\n");
  write_text(models() / "placed.gguf", "four");
  install({});
  EXPECT_EQ(final_of("c"), "done:Already installed");
  for (const auto& job : engine::ensure_jobs(engine_, "c", false)) {
    SCOPED_TRACE(job->key);
    EXPECT_NE(job->source.name(), "remote");
    EXPECT_EQ(job->progress->verified.load(), job->progress->total.load());
    EXPECT_GT(job->progress->total.load(), 0u);
  }
  const json c = engine::build_snapshot(*engine_).at("comps").at(0);
  EXPECT_EQ(c.at("verified"), 10);
  EXPECT_EQ(c.at("total"), 10);
}

TEST_F(Worker, ARequirementThatFailedSkipsItsDependant) {
  bundle("x.rpm");
  build("[" + comp("base", "Base system", R"({"file":"x.rpm","method":"rpm"})", R"(,"priority":1)") +
        "," + comp("app", "App", "", R"(,"requires":["base"],"priority":2)") + "]");
  install({"app"});
  EXPECT_EQ(final_of("base"), "error:unknown install method 'rpm'");
  EXPECT_EQ(steps_of("app"), (Steps{"queued:Queued", "skipped:Needs Base system"}));
  const Steps lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error base: unknown install method 'rpm'"),
            lines.end());
  // No check follows the skipped component directly: both milestones come
  // from the check after base and the final one, never twice.
  EXPECT_EQ(sink_->of("engine:milestone").size(), 2u);
  EXPECT_EQ(milestone("all-done").at("failed"), json::array({"base"}));
  // A failure is no stop: neither its log line nor its snapshot says so.
  for (const json& line : sink_->of("engine:log")) EXPECT_FALSE(line.contains("stopped")) << line;
  EXPECT_FALSE(engine::build_snapshot(*engine_).at("comps").at(0).contains("stopped"));
}

// --- milestones ----------------------------------------------------------------

TEST_F(Worker, MilestonesComeInOrderWithTheKeysWrittenFirst) {
  struct Row {
    std::string name;
    std::string components;
    Ids wanted;
    bool core_ok;
    bool all_ok;
    json failed;
  };
  const std::vector<Row> rows = {
      {"everything installs",
       "[" + comp("app", "App", "", R"(,"required":true)") + "," +
           comp("extra", "Extra", "", R"(,"background":true)") + "]",
       {"extra"}, true, true, json::array()},
      {"no core component",
       "[" + comp("one", "One", "", R"(,"background":true)") + "," +
           comp("two", "Two", "", R"(,"background":true)") + "]",
       {"one", "two"}, true, true, json::array()},
      {"a core component skipped",
       "[" + comp("app", "App", "", R"(,"required":true,"requires":["ghost"])") + "," +
           comp("extra", "Extra", "", R"(,"background":true)") + "]",
       {"extra"}, false, true, json::array()},
      {"a core component failed",
       "[" + comp("bad", "Bad", R"({"file":"x.rpm","method":"rpm"})", R"(,"required":true)") +
           "," + comp("extra", "Extra", "", R"(,"background":true)") + "]",
       {"extra"}, false, false, json::array({"bad"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset(row.name);
    bundle("x.rpm");
    build(row.components);
    // Keys held back before the commit; at core-ready another key is held
    // back, which the all-done milestone must have written first.
    engine_->pending_keys.set(PendingKeys{{{"openai", "sk-one"}}, false});
    std::vector<std::string> seen_in_store;
    sink_->on_milestone = [&](const json& m) {
      const bool has_store = fs::exists(store() / "keys.json");
      const json doc = has_store ? json::parse(testing::read_text(store() / "keys.json")) : json();
      seen_in_store.push_back(m.at("kind").get<std::string>() + ":" +
                              (doc.is_object() ? std::to_string(doc.size()) : "none"));
      if (m.at("kind") == "core-ready") {
        EXPECT_TRUE(engine_->core_ready.load());  // claimed before the keys are written
        engine_->pending_keys.set(PendingKeys{{{"xai", "sk-two"}}, false});
      }
    };
    install(row.wanted);

    const auto milestones = sink_->of("engine:milestone");
    ASSERT_EQ(milestones.size(), 2u);
    EXPECT_EQ(milestones[0].at("kind"), "core-ready");
    EXPECT_EQ(milestones[0].at("ok"), row.core_ok);
    EXPECT_EQ(milestones[0].at("failed"), row.failed);
    EXPECT_TRUE(milestones[0].at("t").is_number_unsigned());
    EXPECT_EQ(milestones[1].at("kind"), "all-done");
    EXPECT_EQ(milestones[1].at("ok"), row.all_ok);
    EXPECT_EQ(milestones[1].at("failed"), row.failed);
    EXPECT_EQ(seen_in_store, (Ids{"core-ready:1", "all-done:2"}));
    EXPECT_TRUE(engine_->all_done.load());
    // The key lines come before the milestone they precede.
    Ids order;
    for (const auto& e : sink_->all()) {
      if (e.name == "engine:milestone") order.push_back(e.payload.at("kind").get<std::string>());
      if (e.name == "engine:log" && e.payload.at("comp") == "keys") order.push_back("keys");
    }
    EXPECT_EQ(order, (Ids{"keys", "core-ready", "keys", "all-done"}));
  }
}

TEST_F(Worker, WithoutCoreComponentsCoreReadyComesAtTheFirstCheck) {
  build("[" + comp("one", "One", "", R"(,"background":true)") + "," +
        comp("two", "Two", "", R"(,"background":true)") + "]");
  install({"one", "two"});
  // core-ready comes right after the first component, before the second one
  // does anything.
  Ids order;
  for (const auto& e : sink_->all()) {
    if (e.name == "engine:milestone") order.push_back(e.payload.at("kind").get<std::string>());
    if (e.name == "engine:phase" && e.payload.at("phase") == "done") {
      order.push_back(e.payload.at("id").get<std::string>());
    }
  }
  EXPECT_EQ(order, (Ids{"one", "core-ready", "two", "all-done"}));
}

TEST_F(Worker, CancellingTheDownloadsEndsEveryWaitingComponentInError) {
  testing::TestHttpServer server;
  testing::FileBehaviour slow;
  slow.throttle = 20'000;  // bytes per second: far longer than the test
  server.add_file("/a.bin", 2'000'000, 1, slow);
  server.add_file("/b.bin", 2'000'000, 2, slow);
  build("[" +
        comp("a", "A", R"({"file":"a.bin","method":"none","url":")" + server.url("/a.bin") + R"("})",
             R"(,"required":true)") +
        "," +
        comp("b", "B", R"({"file":"b.bin","method":"none","url":")" + server.url("/b.bin") + R"("})",
             R"(,"background":true)") +
        "]");
  ASSERT_TRUE(engine::commit_selection(engine_, {"b"}, std::nullopt).has_value());
  ASSERT_TRUE(server.wait_requests("/a.bin", "GET", 1));
  engine::cancel_all(*engine_);
  ASSERT_TRUE(sink_->wait_for_milestone("all-done"));
  EXPECT_EQ(final_of("a"), "error:a.bin: cancelled");
  EXPECT_EQ(final_of("b"), "error:b.bin: cancelled");
  EXPECT_EQ(milestone("core-ready").at("ok"), false);
  EXPECT_EQ(milestone("all-done").at("ok"), false);
  EXPECT_EQ(milestone("all-done").at("failed"), json::array({"a", "b"}));
  // The cancel is carried as data, decided where the engine knows it: on
  // each component's log line and in its snapshot entry.
  Ids stopped_lines;
  for (const json& line : sink_->of("engine:log")) {
    if (line.value("stopped", false)) stopped_lines.push_back(line.at("text").get<std::string>());
  }
  EXPECT_EQ(stopped_lines, (Ids{"a.bin: cancelled", "b.bin: cancelled"}));
  const json snapshot = engine::build_snapshot(*engine_);
  ASSERT_EQ(snapshot.at("comps").size(), 2u);
  for (const json& c : snapshot.at("comps")) EXPECT_EQ(c.value("stopped", false), true) << c;
  ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
  server.stop();
}

// The front end closes while the first component's file drips: that
// component ends cancelled, and the worker takes no further one (the second,
// whose file is at hand, is never installed, and no milestone comes).
TEST_F(Worker, AfterACloseNoFurtherComponentIsInstalled) {
  testing::TestHttpServer server;
  testing::FileBehaviour slow;
  slow.throttle = 20'000;  // bytes per second: far longer than the test
  server.add_file("/a.bin", 2'000'000, 1, slow);
  bundle("b.bin");
  build("[" +
        comp("a", "A", R"({"file":"a.bin","method":"none","url":")" + server.url("/a.bin") + R"("})",
             R"(,"required":true)") +
        "," + comp("b", "B", R"({"file":"b.bin","method":"none"})") + "]");
  ASSERT_TRUE(engine::commit_selection(engine_, {"b"}, std::nullopt).has_value());
  ASSERT_TRUE(server.wait_requests("/a.bin", "GET", 1));
  EXPECT_TRUE(engine::close_downloads(*engine_, 20s));
  ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
  EXPECT_EQ(final_of("a"), "error:a.bin: cancelled");
  EXPECT_EQ(steps_of("b"), (Steps{"queued:Queued"}));
  EXPECT_TRUE(sink_->of("engine:milestone").empty());
  server.stop();
}

// --- the retry with a fallback partner -------------------------------------------

// The built-in runtime component's shape: two packages, the media runtime as
// its fallback partner, which comes later in the order as a background
// component with its own package.
std::string runtime_and_media(const std::string& fallback = "media-runtime") {
  return "[" +
         comp("runtime", "Orvalis + runtime", deb("veltrane-runtime.deb") + "," + deb("orvalis.deb"),
              R"(,"required":true,"priority":10,"fallbackWith":")" + fallback + R"(")") +
         "," +
         comp("media-runtime", "Media studio", deb("media-runtime.deb"),
              R"(,"background":true,"default":false,"priority":50)") +
         "]";
}

TEST_F(Worker, AFailedTransactionIsRetriedTogetherWithThePartner) {
  for (const char* f : {"veltrane-runtime.deb", "orvalis.deb", "media-runtime.deb"}) bundle(f);
  build(runtime_and_media());
  helper_.answer(1, "{\"error\":\"apt-get exited with 100: E: Unmet dependencies\",\"ok\":false}\n");
  helper_.answer(2, "{\"progress\":40.0,\"text\":\"Unpacking\"}\n{\"ok\":true}\n");
  install({"media-runtime"});

  const std::string p = (box_ / "payload").string();
  EXPECT_EQ(helper_.tasks(),
            (Ids{R"({"ops":[{"op":"apt","debs":[")" + p + R"(/veltrane-runtime.deb",")" + p +
                     R"(/orvalis.deb"]}]})",
                 R"({"ops":[{"op":"apt","debs":[")" + p + R"(/media-runtime.deb",")" + p +
                     R"(/veltrane-runtime.deb",")" + p + R"(/orvalis.deb"]}]})"}));
  EXPECT_EQ(steps_of("runtime"),
            (Steps{"queued:Queued", "waiting:Waiting for download",
                   "installing:Installing packages", "waiting:Waiting for Media studio",
                   "installing:Installing packages", "done:3 packages installed"}));
  EXPECT_EQ(final_of("media-runtime"), "done:Installed with Orvalis + runtime");
  const Steps lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warn runtime: apt-get exited with 100: E: Unmet dependencies \u2014 "
                      "retrying together with Media studio"),
            lines.end());
  for (const auto& line : lines) EXPECT_NE(line.rfind("error", 0), 0u) << line;
  EXPECT_EQ(milestone("core-ready").at("ok"), true);
  EXPECT_EQ(milestone("all-done").at("ok"), true);
  for (const char* id : {"runtime", "media-runtime"}) {
    for (const auto& job : engine::ensure_jobs(engine_, id, false)) {
      EXPECT_EQ(job->progress->verified.load(), job->progress->total.load()) << job->key;
    }
  }
}

TEST_F(Worker, AFailedRetryEndsOnlyTheFailedComponentInError) {
  for (const char* f : {"veltrane-runtime.deb", "orvalis.deb", "media-runtime.deb"}) bundle(f);
  build(runtime_and_media());
  helper_.answer(1, "{\"error\":\"first\",\"ok\":false}\n");
  helper_.answer(2, "{\"error\":\"second\",\"ok\":false}\n");
  install({"media-runtime"});
  EXPECT_EQ(final_of("runtime"), "error:second");
  // The partner kept its phase until the walk reached it; then it installed
  // on its own.
  EXPECT_EQ(steps_of("media-runtime"),
            (Steps{"queued:Queued", "installing:Installing packages",
                   "installing:Installing package", "done:Package installed"}));
  EXPECT_EQ(helper_.tasks().size(), 3u);
  Steps errors;
  for (const auto& line : logs()) {
    if (line.rfind("error", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, Steps{"error runtime: second"});
  EXPECT_EQ(milestone("all-done").at("failed"), json::array({"runtime"}));
}

// A partner earlier in the order has had its turn already: when the retry
// fails it returns to the phase it had ended in instead of staying
// "installing" (which would keep all-done from ever coming).
TEST_F(Worker, AFailedRetryGivesAnEarlierPartnerItsPhaseBack) {
  struct Row {
    std::string name;
    std::string partner_answer;  // the partner's own transaction
    std::string partner_final;
  };
  const std::vector<Row> rows = {
      {"partner installed", "{\"ok\":true}\n", "done:Package installed"},
      {"partner failed", "{\"error\":\"partner broke\",\"ok\":false}\n", "error:partner broke"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset(row.name);
    for (const char* f : {"tool.deb", "base.deb"}) bundle(f);
    build("[" + comp("base", "Base", deb("base.deb"), R"(,"required":true,"priority":1)") + "," +
          comp("tool", "Tool", deb("tool.deb"),
               R"(,"background":true,"priority":2,"fallbackWith":"base")") +
          "]");
    helper_.answer(1, row.partner_answer);
    helper_.answer(2, "{\"error\":\"tool broke\",\"ok\":false}\n");
    helper_.answer(3, "{\"error\":\"still broken\",\"ok\":false}\n");
    install({"tool"});
    EXPECT_EQ(final_of("tool"), "error:still broken");
    EXPECT_EQ(final_of("base"), row.partner_final);
    const Steps base = steps_of("base");
    EXPECT_NE(std::find(base.begin(), base.end(), "installing:Installing packages"), base.end());
    EXPECT_EQ(helper_.tasks().size(), 3u);
  }
}

// A stop is no failure to retry: a component whose download the stop
// cancelled ends stopped, with no "retrying together with" line and no
// transaction, its partner left as it was.
TEST_F(Worker, AStoppedDownloadIsNotRetriedWithThePartner) {
  testing::TestHttpServer server;
  testing::FileBehaviour slow;
  slow.throttle = 20'000;  // bytes per second: far longer than the test
  server.add_file("/tool.deb", 2'000'000, 1, slow);
  bundle("base.deb");
  build("[" +
        comp("tool", "Tool",
             R"({"file":"tool.deb","method":"deb","sha256":")" + std::string(64, 'a') +
                 R"(","url":")" + server.url("/tool.deb") + R"("})",
             R"(,"required":true,"priority":1,"fallbackWith":"base")") +
        "," + comp("base", "Base", deb("base.deb"), R"(,"background":true,"priority":2)") + "]");
  ASSERT_TRUE(engine::commit_selection(engine_, {"base"}, std::nullopt).has_value());
  ASSERT_TRUE(server.wait_requests("/tool.deb", "GET", 1));
  EXPECT_TRUE(engine::close_downloads(*engine_, 20s));
  ASSERT_TRUE(engine::wait_idle(*engine_, 30s));
  EXPECT_EQ(final_of("tool"), "error:tool.deb: cancelled");
  for (const auto& line : logs()) EXPECT_EQ(line.find("retrying together"), std::string::npos) << line;
  const Steps tool = steps_of("tool");
  EXPECT_EQ(std::find(tool.begin(), tool.end(), "waiting:Waiting for Base"), tool.end());
  EXPECT_TRUE(helper_.tasks().empty());
  const json snapshot = engine::build_snapshot(*engine_);
  for (const json& c : snapshot.at("comps")) {
    if (c.at("id") == "tool") {
      EXPECT_EQ(c.value("stopped", false), true) << c;
    }
  }
  server.stop();
}

TEST_F(Worker, APartnerOutsideTheOrderGivesTheComponentsOwnError) {
  struct Row {
    std::string name;
    std::string fallback;
    Ids wanted;
  };
  for (const Row& row : std::vector<Row>{{"partner not selected", "media-runtime", {}},
                                         {"partner names no component", "nothing", {"media-runtime"}}}) {
    SCOPED_TRACE(row.name);
    reset(row.name);
    for (const char* f : {"veltrane-runtime.deb", "orvalis.deb", "media-runtime.deb"}) bundle(f);
    build(runtime_and_media(row.fallback));
    helper_.answer(1, "{\"error\":\"apt failed\",\"ok\":false}\n");
    install(row.wanted);
    EXPECT_EQ(final_of("runtime"), "error:apt failed");
    for (const auto& line : logs()) EXPECT_EQ(line.find("retrying"), std::string::npos) << line;
  }
}

// --- pieces ----------------------------------------------------------------------

TEST(WorkerPieces, SpreadHandsTheAmountOutInOrderCappedAtEachTotal) {
  struct Row {
    std::uint64_t amount;
    std::vector<std::uint64_t> totals;
    std::vector<std::uint64_t> verified;
  };
  const std::vector<Row> rows = {
      {0, {10, 20}, {0, 0}},
      {5, {10, 20}, {5, 0}},
      {10, {10, 20}, {10, 0}},
      {25, {10, 20}, {10, 15}},
      {30, {10, 20}, {10, 20}},
      {99, {10, 0, 20}, {10, 0, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.amount);
    JobProgress batch;
    batch.verified.store(row.amount);
    std::vector<std::shared_ptr<JobProgress>> jobs;
    for (auto total : row.totals) {
      jobs.push_back(std::make_shared<JobProgress>());
      jobs.back()->total.store(total);
      jobs.back()->verified.store(7);  // replaced, not added to
    }
    engine::spread_batch_progress(batch, jobs);
    std::vector<std::uint64_t> got;
    for (const auto& j : jobs) got.push_back(j->verified.load());
    EXPECT_EQ(got, row.verified);
  }
}

TEST(WorkerPieces, WatchDownloadReportsTheOutcome) {
  Artifact a;
  a.file = "f.bin";
  a.method = "none";
  struct Row {
    std::string name;
    std::function<void(Job&)> act;
    std::string expected;  // "ready:<path>" or the error
  };
  const std::vector<Row> rows = {
      {"ready", [](Job& j) { j.outcome.set(JobOutcome{JobOutcome::Ready{"/x/f.bin", true}}); },
       "ready:/x/f.bin"},
      {"failed", [](Job& j) { j.outcome.set(JobOutcome{JobOutcome::Failed{"f.bin: cancelled"}}); },
       "f.bin: cancelled"},
      {"cancelled", [](Job& j) { j.outcome.set(JobOutcome{JobOutcome::Failed{"f.bin: cancelled", true}}); },
       "f.bin: cancelled (its cancel)"},
      {"task gone without an outcome", [](Job& j) { j.outcome.close(); },
       "download task ended unexpectedly"},
      {"outcome, then gone",
       [](Job& j) {
         j.outcome.set(JobOutcome{JobOutcome::Failed{"f.bin: no download URL"}});
         j.outcome.close();
       },
       "f.bin: no download URL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Job job("c/f.bin", a, ArtifactSource{ArtifactSource::Bundled{}}, "c", false);
    std::thread later([&] {
      std::this_thread::sleep_for(20ms);
      row.act(job);
    });
    auto got = engine::watch_download(job);
    later.join();
    EXPECT_EQ(got ? "ready:" + got->path.string()
                  : got.error().message + (got.error().cancelled ? " (its cancel)" : ""),
              row.expected);
  }
}

TEST(WorkerPieces, InstallingTextByMethod) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"zip", "Unpacking"},         {"tar", "Unpacking"},
      {"deb", "Installing package"}, {"dmg", "Copying to Applications"},
      {"appimage", "Placing app"},  {"store", "Placing model files"},
      {"exe", "Installing"},        {"Deb", "Installing"},
  };
  for (const auto& [method, text] : rows) EXPECT_EQ(engine::installing_text(method), text) << method;
}

}  // namespace worker_test
}  // namespace veltrane::installer
