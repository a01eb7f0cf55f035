// The installer window's commands through the real command handler on the
// headless runtime, in a sandbox: argument rules, the early downloads, the
// commit, the space answer and the compact window (the imports' copying is
// in library_import_test.cpp).
#include "window/window_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <brisel/headless.hpp>

#include "engine_test_support.hpp"
#include "test_env.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/machine/dirs.hpp"

namespace veltrane::installer {
namespace window_commands_test {

namespace fs = std::filesystem;
using brisel::json;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// What one call came back with: handled is false when the handler did not take the name, and then
// ok and value stay at their defaults; otherwise ok and value are the pair the responder gave, or
// ok false and value "no answer" when nothing came within the wait.
struct Answer {
  bool handled = false;
  bool ok = false;
  json value;
};

using Reply = std::future<std::pair<bool, json>>;

// Hands one command to the handler as the framework does; the answer comes
// later. Nothing when the handler left the name alone.
std::optional<Reply> send(brisel::HeadlessRuntime& rt, const std::string& name, json args) {
  // The promise is shared because the responder may run on another thread after send has returned,
  // so the lambda's copy keeps it alive; the future is taken first, before the invoke leaves this
  // function.
  auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
  auto future = promise->get_future();
  brisel::Invoke invoke;
  invoke.name = name;
  invoke.args = std::move(args);
  invoke.window = "main";
  invoke.responder = brisel::Responder([promise](bool ok, json payload) { promise->set_value({ok, payload}); });
  brisel::AppHandle app = rt.handle();
  // A false return means the handler does not know the name; the future is then dropped unused and
  // the caller sees no reply at all.
  if (!window::invoke_handler(invoke, app)) return std::nullopt;
  return future;
}

// Calls one command as the framework does and waits for its answer.
Answer call(brisel::HeadlessRuntime& rt, const std::string& name, json args) {
  auto reply = send(rt, name, std::move(args));
  Answer out;
  out.handled = reply.has_value();
  if (!out.handled) return out;
  auto& future = *reply;
  // The wait is bounded so a handler that never answers fails the test with value "no answer" and
  // ok false instead of hanging it.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    out.value = "no answer";
    return out;
  }
  auto [ok, value] = future.get();
  out.ok = ok;
  out.value = value;
  return out;
}

// Builds the JSON text of one component whose id and name are both id, with more spliced in before
// the closing brace, so more must start with a comma. Example: component("base",
// ",\"required\":true") gives {"id":"base","name":"base","required":true}.
std::string component(const std::string& id, const std::string& more) {
  return R"({"id":")" + id + R"(","name":")" + id + "\"" + more + "}";
}

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox lives under the test's temporary folder, and the installers URL points at port 9
    // on the loopback address, so no test here reaches another machine unless it sets its own
    // feed.
    env_.set("VELTRANE_SANDBOX", (tmp_ / "sandbox").string())
        .set("VELTRANE_OFFLINE", "")
        .set("VELTRANE_INSTALLERS_URL", "http://127.0.0.1:9/");
    // The payload folder is handed to the engine in manage; the prefetch test writes its bundled
    // artifact there.
    fs::create_directories(tmp_ / "payload");
    // send addresses every invoke to "main", and steps_of("main") reads what the commands did to
    // this window.
    rt_->add_window("main");
  }

  // An engine whose tasks are counted but never run (nothing is downloaded)
  // and whose commit hands the order to nobody; managed by the runtime.
  std::shared_ptr<Engine> manage(const std::string& comps) {
    EngineOptions options;
    // The function is counted and then dropped, so no download ever runs; threads() reports how
    // many a command tried to start.
    options.start_thread = [this](std::function<void()>) {
      std::lock_guard lock(mutex_);
      ++threads_;
    };
    // The worker does nothing, so a commit sends its order nowhere.
    options.start_worker = [](const std::shared_ptr<Engine>&, const std::vector<std::string>&) {};
    auto eng = testing::test_engine(testing::parse_or_fail(testing::manifest_text(comps)), tmp_ / "payload",
                                    std::make_shared<testing::RecordingSink>(), std::move(options));
    // Registering the engine with the runtime's store is what lets commands that need it find it;
    // without this the framework refuses them, as ACommandBeforeTheEngineExistsIsRefused checks.
    rt_->store().manage(eng);
    return eng;
  }

  // Takes the same lock as start_thread, since that may be called off the test thread.
  int threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  // Reads the jobs map under its own lock through with and keeps the keys of jobs flagged started;
  // the keys have the form component/file, as in "base/remote.deb".
  std::vector<std::string> started(const Engine& eng) {
    std::vector<std::string> keys;
    eng.jobs.with([&](const auto& map) {
      for (const auto& [key, job] : map) {
        if (job->started) keys.push_back(key);
      }
    });
    return keys;
  }

  TempDir tmp_;
  ScopedEnv env_;
  // Tests that need a fresh runtime replace rt_; manage always registers into the current one.
  std::shared_ptr<brisel::HeadlessRuntime> rt_ = std::make_shared<brisel::HeadlessRuntime>();
  std::mutex mutex_;
  int threads_ = 0;
};

// Each malformed argument is refused with the framework's wording, naming the argument and the
// command, and before any command work runs.
TEST_F(WindowCommands, ArgumentsAreReadByTheFrameworksRules) {
  manage("[]");
  const struct {
    const char* name;
    json args;
    const char* error;
  } kCases[] = {
      {"prefetch", json::object(), "invalid args `ids` for command `prefetch`: command prefetch missing required key ids"},
      {"prefetch", json{{"ids", nullptr}}, "invalid args `ids` for command `prefetch`: invalid type: null, expected a sequence"},
      {"commit", json{{"ids", json::array({"a", 1})}},
       "invalid args `ids` for command `commit`: invalid type: integer `1`, expected a string"},
      {"commit", json{{"ids", json::array()}, {"modelsDir", 3}},
       "invalid args `modelsDir` for command `commit`: invalid type: integer `3`, expected a string"},
      {"deselect", json{{"id", 5}}, "invalid args `id` for command `deselect`: invalid type: integer `5`, expected a string"},
      {"disk_for", json::object(), "invalid args `path` for command `disk_for`: command disk_for missing required key path"},
      {"save_keys", json{{"keys", json{{"openai", 1}}}, {"share", true}},
       "invalid args `keys` for command `save_keys`: invalid type: integer `1`, expected a string"},
      {"save_keys", json{{"keys", json::object()}, {"share", nullptr}},
       "invalid args `share` for command `save_keys`: invalid type: null, expected a boolean"},
      {"save_mission", json{{"text", "go"}, {"window", false}},
       "invalid args `window` for command `save_mission`: invalid type: boolean `false`, expected a string"},
      {"import_skills", json{{"sources", "/tmp"}},
       "invalid args `sources` for command `import_skills`: invalid type: string \"/tmp\", expected a sequence"},
      {"import_agents", json{{"sources", json::array({nullptr})}},
       "invalid args `sources` for command `import_agents`: invalid type: null, expected a string"},
      {"open_path", json{{"path", json::array()}},
       "invalid args `path` for command `open_path`: invalid type: sequence, expected a string"},
      {"set_mini", json{{"on", "yes"}}, "invalid args `on` for command `set_mini`: invalid type: string \"yes\", expected a boolean"},
  };
  // Every case must be handled, because the name is known, must fail, and must give exactly the
  // expected text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Answer a = call(*rt_, c.name, c.args);
    EXPECT_TRUE(a.handled);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
  // No window step is recorded, so even the bad set_mini call stops before touching the window.
  EXPECT_TRUE(rt_->steps_of("main").empty());
}

TEST_F(WindowCommands, AnUnknownNameRunsNothing) {
  auto eng = manage(R"([)" + component("base", R"(,"required":true,"prefetch":true,"artifacts":[{"file":"a.deb","method":"deb","url":"http://127.0.0.1:9/a.deb"}])") + "]");
  // Names are matched exactly: a longer name, another case, a trailing space and the empty name
  // are all left alone.
  for (const char* name : {"prefetchx", "Boot", "boot ", "set_minI", ""}) {
    EXPECT_FALSE(call(*rt_, name, json{{"ids", json::array()}}).handled) << name;
  }
  // Nothing starts and no job is made, although base is a required prefetch component with a
  // remote artifact.
  EXPECT_EQ(threads(), 0);
  EXPECT_TRUE(eng->jobs.copy().empty());
}

TEST_F(WindowCommands, ACommandBeforeTheEngineExistsIsRefused) {
  // No engine is managed here, so each of these commands is refused with the framework's error
  // naming the missing eng field.
  for (const char* name : {"boot", "snapshot", "launch"}) {
    Answer a = call(*rt_, name, json::object());
    EXPECT_TRUE(a.handled);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "state not managed for field `eng` on command `" + std::string(name) +
                           "`. You must call `.manage()` before using this command");
  }
  // The commands without the engine run all the same.
  EXPECT_TRUE(call(*rt_, "disk_for", json{{"path", tmp_.str()}}).ok);
}

TEST_F(WindowCommands, PrefetchStartsOnlyRemoteJobsOfPrefetchComponents) {
  // One artifact of each source in a required prefetch component, an
  // optional prefetch component, and a required one without the flag.
  write_text(tmp_ / "payload" / "bundled.deb", "bundled");
  // Base holds one artifact of each kind: remote has only a URL, bundled has its file in the
  // payload folder and no URL, cached and placed have URLs but their files already exist. Only
  // remote should start; extra starts only when asked, and plain has no prefetch flag.
  auto eng = manage("[" +
                    component("base", R"(,"required":true,"prefetch":true,"artifacts":[)"
                                      R"({"file":"remote.deb","method":"deb","url":"http://127.0.0.1:9/remote.deb"},)"
                                      R"({"file":"bundled.deb","method":"deb"},)"
                                      R"({"file":"cached.gguf","method":"copy","dest":"{data}","url":"http://127.0.0.1:9/c"},)"
                                      R"({"file":"placed.gguf","method":"store","url":"http://127.0.0.1:9/p"}])") +
                    "," +
                    component("extra", R"(,"prefetch":true,"default":false,"artifacts":[)"
                                       R"({"file":"extra.deb","method":"deb","url":"http://127.0.0.1:9/extra.deb"}])") +
                    "," +
                    component("plain", R"(,"required":true,"artifacts":[)"
                                       R"({"file":"plain.deb","method":"deb","url":"http://127.0.0.1:9/plain.deb"}])") +
                    "]");
  const Dirs dirs = engine::dirs(*eng);
  // These two files make the copy and store artifacts count as already present, so neither is
  // started.
  write_text(fs::path(dirs.cache) / "DGX" / "cached.gguf", "cached");
  write_text(fs::path(dirs.models) / "placed.gguf", "placed");

  // An empty list and an unknown id give the same result: the required prefetch component is
  // fetched whatever ids are given, unknown ids are ignored, and the second call does not restart
  // base's job.
  for (json ids : {json::array(), json::array({"nothing-by-this-name"})}) {
    Answer a = call(*rt_, "prefetch", json{{"ids", ids}});
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, json());
    EXPECT_EQ(started(*eng), std::vector<std::string>{"base/remote.deb"});
  }
  // One thread across both calls, so the second call started nothing new.
  EXPECT_EQ(threads(), 1);
  // All four of base's artifacts get a job even though only one starts; plain gets none, and extra
  // none yet.
  EXPECT_EQ(eng->jobs.copy().size(), 4u);  // every job of base, none of plain

  // Naming the optional component adds its one remote job and one thread; asking again adds
  // neither.
  EXPECT_TRUE(call(*rt_, "prefetch", json{{"ids", json::array({"extra"})}}).ok);
  EXPECT_EQ(started(*eng), (std::vector<std::string>{"base/remote.deb", "extra/extra.deb"}));
  EXPECT_EQ(threads(), 2);
  EXPECT_TRUE(call(*rt_, "prefetch", json{{"ids", json::array({"extra"})}}).ok);
  EXPECT_EQ(threads(), 2);  // the second call starts nothing
}

TEST_F(WindowCommands, CommitTakesTheModelsFolderOnceAndRefusesASecondCall) {
  const struct {
    json args;
    bool moved;
  } kCases[] = {
      {json{{"ids", json::array()}}, false},
      {json{{"ids", json::array()}, {"modelsDir", nullptr}}, false},
      {json{{"ids", json::array()}, {"modelsDir", "  /srv/models  "}}, true},
  };
  // Each case gets a fresh runtime and engine, so every first commit starts from an engine that
  // has not begun installing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.dump());
    rt_ = std::make_shared<brisel::HeadlessRuntime>();
    auto eng = manage("[" + component("base", R"(,"required":true,"artifacts":[])") + "]");
    const std::string before = engine::dirs(*eng).models;
    Answer first = call(*rt_, "commit", c.args);
    EXPECT_TRUE(first.ok) << first.value;
    EXPECT_EQ(first.value, json());
    // The folder is trimmed before use: "  /srv/models  " becomes "/srv/models"; a missing or null
    // modelsDir leaves the earlier folder as it was.
    EXPECT_EQ(engine::dirs(*eng).models, c.moved ? "/srv/models" : before);
    // The second commit is refused whatever its arguments, including when the first one moved
    // nothing.
    Answer second = call(*rt_, "commit", c.args);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Install already started");
  }
}

TEST_F(WindowCommands, DiskForAnswersTwoNumbersOrTwoNulls) {
  manage("[]");
  // A readable path answers an object with exactly the two keys, both numbers.
  Answer known = call(*rt_, "disk_for", json{{"path", tmp_.str()}});
  ASSERT_TRUE(known.ok);
  EXPECT_EQ(known.value.size(), 2u);
  EXPECT_TRUE(known.value["freeGb"].is_number());
  EXPECT_TRUE(known.value["totalGb"].is_number());
  // A path that cannot be measured still succeeds, with both values null rather than an error.
  Answer unknown = call(*rt_, "disk_for", json{{"path", ""}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value.dump(), R"({"freeGb":null,"totalGb":null})");
}

// The boot answer with a live manifest from the feed: one of more components
// than a manifest may list is not read, and the answer is the manifest in
// force (the page never sees the long one); one of exactly the cap is taken.
TEST_F(WindowCommands, BootTakesNoLiveManifestPastTheComponentCap) {
  std::mutex feed_mutex;
  std::string feed_body;
  // The server answers every request with 200 and whatever body is current; the body is read under
  // the mutex because the server answers from its own thread.
  testing::FeedServer feed([&](const std::string&) {
    std::lock_guard lock(feed_mutex);
    return testing::FeedServer::Reply{200, feed_body};
  });
  // Clearing the offline setting and pointing the installers URL at the local feed makes boot
  // fetch the live manifest.
  env_.set("VELTRANE_OFFLINE", std::nullopt).set("VELTRANE_INSTALLERS_URL", feed.base());
  // One more than the cap is rejected; exactly the cap is accepted.
  for (const std::size_t count : {manifest::kMaxComponents + 1, manifest::kMaxComponents}) {
    SCOPED_TRACE(count);
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
      list += (i == 0 ? "" : ",") + component("c" + std::to_string(i), R"(,"artifacts":[])");
    }
    {
      std::lock_guard lock(feed_mutex);
      // The live manifest's release, "2099.1", shows in the answer below whether it was taken.
      feed_body = testing::manifest_text(list + "]", "", "dgx", 1, "2099.1");
    }
    rt_ = std::make_shared<brisel::HeadlessRuntime>();
    rt_->add_window("main");
    // The local manifest lists one component, app, so a rejected live manifest leaves counts of 1.
    auto eng = manage("[" + component("app", R"(,"artifacts":[])") + "]");
    const int requests = feed.requests();
    Answer boot = call(*rt_, "boot", json::object());
    ASSERT_TRUE(boot.ok) << boot.value.dump();
    // Boot asks the feed exactly once, whether or not it then takes the answer.
    EXPECT_EQ(feed.requests(), requests + 1);
    // When taken, the answer's manifest, its component list and the engine's own manifest all
    // carry the live count; when not, all three keep the local one.
    const bool adopted = count <= manifest::kMaxComponents;
    EXPECT_EQ(boot.value["manifest"]["release"], adopted ? "2099.1" : "2026.1");
    EXPECT_EQ(boot.value["manifest"]["components"].size(), adopted ? count : 1u);
    EXPECT_EQ(boot.value["components"].size(), adopted ? count : 1u);
    EXPECT_EQ(engine::manifest(*eng).components.size(), adopted ? count : 1u);
  }
}

// No engine is managed: set_mini works on the window alone.
class SetMini : public ::testing::Test {
 protected:
  void SetUp() override { rt_->add_window("main"); }
  // Gives tests the main window's handle so they can call window::set_mini directly, without the
  // command handler.
  brisel::WindowHandle window() { return rt_->handle().window("main"); }
  std::shared_ptr<brisel::HeadlessRuntime> rt_ = std::make_shared<brisel::HeadlessRuntime>();
};

TEST_F(SetMini, OnMovesThePillToTheCornerOfTheWorkArea) {
  // The expected position fits the pill's 400x104 scaled by 1.5 to 600x156 with a gap of 27 (18
  // times 1.5) at the right and the bottom: 2560 - 600 - 27 = 1933 and 1400 - 156 - 27 = 1217.
  rt_->set_monitor(brisel::Monitor{0, 0, 2560, 1400, 1.5});
  Answer a = call(*rt_, "set_mini", json{{"on", true}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, json());
  EXPECT_EQ(rt_->steps_of("main"),
            (std::vector<std::string>{"set_min_size none", "set_resizable false", "set_size 400x104",
                                      "set_always_on_top true", "current_monitor", "set_position 1933,1217"}));
}

TEST_F(SetMini, WithoutAMonitorTheWindowIsNotMoved) {
  // No monitor is set, so the monitor query finds none; set_mini still succeeds and stops after
  // the query, with no set_position.
  ASSERT_TRUE(window::set_mini(window(), true));
  auto steps = rt_->steps_of("main");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "current_monitor");
}

TEST_F(SetMini, AFailingStepEndsWithItsErrorAndKeepsTheEarlierOnes) {
  // Only set_size is made to fail; the steps before it stay recorded, the failing step itself
  // shows, and nothing after it runs.
  rt_->fail_step(brisel::WindowStepKind::SetSize, "cannot resize");
  Answer a = call(*rt_, "set_mini", json{{"on", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "cannot resize");
  EXPECT_EQ(rt_->steps_of("main"),
            (std::vector<std::string>{"set_min_size none", "set_resizable false", "set_size 400x104"}));
}

// The window a run of recorded steps leaves behind.
struct WindowState {
  std::string min_size, resizable, size, on_top, place;
  bool operator==(const WindowState&) const = default;
};
// Lets gtest print a WindowState in failure messages.
void PrintTo(const WindowState& w, std::ostream* out) {
  *out << "{" << w.min_size << ", " << w.resizable << ", " << w.size << ", " << w.on_top << ", " << w.place << "}";
}
// Replays steps in order, so a later step overwrites an earlier one; set_position and center both
// write place, so whichever came last wins, and steps with no matching prefix, such as
// current_monitor, change nothing.
WindowState fold(const std::vector<std::string>& steps) {
  WindowState w;
  for (const auto& step : steps) {
    auto after = [&](const char* prefix) { return step.substr(std::strlen(prefix)); };
    if (step.starts_with("set_min_size ")) w.min_size = after("set_min_size ");
    if (step.starts_with("set_resizable ")) w.resizable = after("set_resizable ");
    if (step.starts_with("set_size ")) w.size = after("set_size ");
    if (step.starts_with("set_always_on_top ")) w.on_top = after("set_always_on_top ");
    if (step.starts_with("set_position ")) w.place = after("set_position ");
    if (step == "center") w.place = "center";
  }
  return w;
}

// 40 calls, on and off in turn, made while the earlier ones are still at
// work (each window step takes a moment, as a real one does on the main
// thread): every call is answered; the steps of one call never mix with
// another's (a call that a later one replaced may stop early); the last
// call's steps all run, and the window ends as it asked, the pill in its
// corner or the normal window centred.
TEST_F(SetMini, OverlappingCallsAreTakenOneAtATimeAndTheLastWins) {
  // At scale 1 the corner is 1600 - 400 - 18 = 1182 and 1000 - 104 - 18 = 878.
  rt_->set_monitor(brisel::Monitor{0, 0, 1600, 1000, 1.0});
  // Each step sleeps a millisecond, so the 40 calls overlap instead of finishing one by one.
  rt_->set_step_hook([](const std::string&, const brisel::WindowStep&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::vector<std::string> on_steps{"set_min_size none",      "set_resizable false", "set_size 400x104",
                                          "set_always_on_top true", "current_monitor",     "set_position 1182,878"};
  const std::vector<std::string> off_steps{"set_always_on_top false", "set_resizable true", "set_min_size 940x620",
                                           "set_size 1180x720", "center"};
  const WindowState pill{"none", "false", "400x104", "true", "1182,878"};
  const WindowState normal{"940x620", "true", "1180x720", "false", "center"};

  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last call switches on" : "the last call switches off");
    rt_->clear_steps();
    std::vector<Reply> replies;
    for (int i = 0; i < 40; ++i) {
      // With last true, even i asks off and odd i asks on, so i = 39 asks on; with last false it
      // is the reverse, and i = 39 asks off.
      const bool on = (i % 2 == 0) != last;  // the 40th call asks for `last`
      auto reply = send(*rt_, "set_mini", json{{"on", on}});
      ASSERT_TRUE(reply.has_value());
      replies.push_back(std::move(*reply));
    }
    // Every call, replaced ones included, must answer ok with a null value within 30 seconds.
    for (auto& reply : replies) {
      ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      const auto [ok, value] = reply.get();
      EXPECT_TRUE(ok) << value;
      EXPECT_EQ(value, json());
    }
    const auto steps = rt_->steps_of("main");
    // Cut the record where a call's first step shows.
    std::vector<std::vector<std::string>> runs;
    for (const auto& step : steps) {
      // The first steps of the two sequences appear nowhere else in either, so each marks the
      // start of exactly one call's run.
      if (runs.empty() || step == on_steps.front() || step == off_steps.front()) runs.emplace_back();
      runs.back().push_back(step);
    }
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
      // Each run must be a prefix of its full sequence: a replaced call may stop early, but no
      // step of another call appears inside it.
      const auto& whole = run.front() == on_steps.front() ? on_steps : off_steps;
      EXPECT_TRUE(run.size() <= whole.size() && std::equal(run.begin(), run.end(), whole.begin()))
          << ::testing::PrintToString(run);
    }
    // The last run is complete, and the folded window is the state the 40th call asked for.
    EXPECT_EQ(runs.back(), last ? on_steps : off_steps);
    EXPECT_EQ(fold(steps), last ? pill : normal);
  }

  // The calls are done with: the next one runs alone, every step of it.
  rt_->clear_steps();
  // Once every reply is in, a single call runs alone and records all five off steps.
  EXPECT_TRUE(call(*rt_, "set_mini", json{{"on", false}}).ok);
  EXPECT_EQ(rt_->steps_of("main"), off_steps);
}

TEST_F(SetMini, OffRestoresTheNormalWindow) {
  // Switching off needs no monitor: it restores the sizes and centres the window.
  ASSERT_TRUE(window::set_mini(window(), false));
  EXPECT_EQ(rt_->steps_of("main"),
            (std::vector<std::string>{"set_always_on_top false", "set_resizable true", "set_min_size 940x620",
                                      "set_size 1180x720", "center"}));
}

}  // namespace window_commands_test
}  // namespace veltrane::installer
