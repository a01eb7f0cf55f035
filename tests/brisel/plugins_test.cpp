// The command sets' handlers without a display: each called as the
// dispatcher calls it, with what the access table granted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <brisel/headless.hpp>
#include <brisel/plugins.hpp>
#include <veltrane/common/files.hpp>

namespace {

namespace fs = std::filesystem;
using brisel::json;

// What a handler sent back through its responder: the flag it passed and the payload, which is the
// result on success and the error text on failure.
struct Answer {
  bool ok = false;
  json value;
};

// Each test gets a private temporary root and a fresh headless runtime. XDG_DATA_HOME points into
// that root, so the application data directory resolves to root_/data/<identifier>. extensions_
// holds the standard extensions first, then the built-in command sets. call walks that list to run
// one handler the way the dispatcher does.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep concurrent runs and different tests from
    // sharing a directory.
    root_ = fs::temp_directory_path() / ("brisel-plugins-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clear leftovers from an earlier run with the same process id and test name before recreating
    // the tree.
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    // This is set before any handler runs, with overwrite on. The path and store tests expect
    // appData to be root_/data/org.example.plugins-test.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    brisel::plugins::Options options;
    options.identifier = "org.example.plugins-test";
    options.app_name = "Plugins";
    // The dialog seam records every request as "kind args-json" in dialogs_. It answers null for
    // "message" and pick_ as a string for every other kind, so a test must set pick_ before it
    // calls dialog open.
    options.dialog = [this](const std::string& kind, const json& args) -> json {
      dialogs_.push_back(kind + " " + args.dump());
      return kind == "message" ? json() : json(pick_.string());
    };
    for (auto& ext : brisel::plugins::standard_extensions(options)) extensions_.push_back(std::move(ext));
    // These context values are what the app set answers in AppAnswersItsIdentity.
    brisel::Context context;
    context.identifier = "org.example.plugins-test";
    context.product_name = "Plugins";
    context.version = "2.0.0";
    for (auto& ext : brisel::plugins::builtin_command_sets(context)) extensions_.push_back(std::move(ext));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds an Invoke named "plugin:<set>|<command>" from window "main", with the grant frozen
  // behind a shared pointer to const. It then runs the first matching handler and waits for its
  // responder. A missing set or command gives the same "Command … not found" text the tests
  // compare against.
  Answer call(const std::string& set, const std::string& command, json args, brisel::Grant grant = {}) {
    // The responder owns the promise jointly, so an answer delivered after the handler has
    // returned still reaches the future.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    brisel::Invoke invoke;
    invoke.name = "plugin:" + set + "|" + command;
    invoke.args = std::move(args);
    invoke.window = "main";
    invoke.grant = std::make_shared<const brisel::Grant>(std::move(grant));
    // std::promise::set_value throws if called twice, so a handler must answer exactly once.
    invoke.responder = brisel::Responder([promise](bool ok, json payload) { promise->set_value({ok, payload}); });
    brisel::AppHandle app = rt_->handle();
    bool found = false;
    for (auto& ext : extensions_) {
      if (ext.name != set) continue;
      auto it = ext.commands.find(command);
      // This is break, not continue: the first extension of that name that lacks the command ends
      // the search, and later extensions of the same name are never consulted.
      if (it == ext.commands.end()) break;
      it->second(invoke, app);
      found = true;
    }
    if (!found) return {false, json("Command " + invoke.name + " not found")};
    // The ten-second bound turns a handler that never answers into a failed check instead of a
    // hung test.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, json("no answer")};
    return future.get();
  }

  fs::path root_;
  // Path that the dialog seam hands back for open, empty until a test assigns it.
  fs::path pick_;
  std::vector<std::string> dialogs_;
  std::vector<brisel::Extension> extensions_;
  // Created per fixture, so steps, events and windows never carry over between tests.
  std::shared_ptr<brisel::HeadlessRuntime> rt_ = std::make_shared<brisel::HeadlessRuntime>();
};

TEST_F(Plugins, AppAnswersItsIdentity) {
  EXPECT_EQ(call("app", "name", json::object()).value, "Plugins");
  EXPECT_EQ(call("app", "version", json::object()).value, "2.0.0");
  EXPECT_EQ(call("app", "identifier", json::object()).value, "org.example.plugins-test");
  // A command the app set has no handler for falls through to call's not-found text.
  Answer other = call("app", "bundle_type", json::object());
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "Command plugin:app|bundle_type not found");
}

TEST_F(Plugins, PathDirectoriesAndJoins) {
  Answer data = call("path", "resolve_directory", json{{"directory", "appData"}});
  ASSERT_TRUE(data.ok) << data.value;
  EXPECT_EQ(data.value, (root_ / "data" / "org.example.plugins-test").string());
  // The number 14 selects the same directory as the name "appData".
  EXPECT_EQ(call("path", "resolve_directory", json{{"directory", 14}}).value, data.value);  // by number
  // The relative part is normalized before joining: x/../y.json becomes y.json under the data
  // directory.
  EXPECT_EQ(call("path", "resolve_directory", json{{"directory", "appData"}, {"path", "x/../y.json"}}).value,
            (root_ / "data" / "org.example.plugins-test" / "y.json").string());
  EXPECT_FALSE(call("path", "resolve_directory", json{{"directory", "nowhere"}}).ok);
  // Joining also normalizes: "/a", "b/../c", "d" gives /a/c/d.
  EXPECT_EQ(call("path", "join", json{{"paths", {"/a", "b/../c", "d"}}}).value, "/a/c/d");
  EXPECT_EQ(call("path", "basename", json{{"path", "/a/b.txt"}, {"ext", ".txt"}}).value, "b");
  // Only the last extension is returned, without its dot: b.tar.gz gives "gz".
  EXPECT_EQ(call("path", "extname", json{{"path", "/a/b.tar.gz"}}).value, "gz");
  EXPECT_EQ(call("path", "dirname", json{{"path", "/a/b.txt"}}).value, "/a");
  EXPECT_EQ(call("path", "is_absolute", json{{"path", "a"}}).value, false);
  // Without the required path argument, the error names the argument as invalid args `path`.
  Answer missing = call("path", "normalize", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("invalid args `path`"), std::string::npos);
}

TEST_F(Plugins, EventsReachThePage) {
  ASSERT_TRUE(call("event", "listen", json{{"event", "rt://host"}}).ok);
  EXPECT_FALSE(call("event", "listen", json{{"event", "bad name"}}).ok);
  ASSERT_TRUE(call("event", "emit", json{{"event", "from-page"}, {"payload", {{"n", 1}}}}).ok);
  auto events = rt_->events();
  // Exactly one event is recorded, so listen itself adds nothing to the runtime's event list; only
  // emit does.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "from-page");
  EXPECT_EQ(events[0].second, (json{{"n", 1}}));
}

TEST_F(Plugins, FsReadsOnlyWhatWasPicked) {
  pick_ = root_ / "picked.txt";
  std::ofstream(pick_) << "hello";
  std::ofstream(root_ / "other.txt") << "no";
  // With the default empty grant, a file is readable only once a dialog has picked it.
  Answer before = call("fs", "read_text_file", json{{"path", pick_.string()}});
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.value, "forbidden path: " + pick_.string());
  Answer picked = call("dialog", "open", json{{"options", json::object()}});
  EXPECT_EQ(picked.value, pick_.string());
  EXPECT_EQ(call("fs", "read_text_file", json{{"path", pick_.string()}}).value, "hello");
  // read_file answers the bytes as a JSON array of numbers: "hello" gives 104, 101, 108, 108, 111.
  EXPECT_EQ(call("fs", "read_file", json{{"path", pick_.string()}}).value, (json{104, 101, 108, 108, 111}));
  EXPECT_EQ(call("fs", "exists", json{{"path", pick_.string()}}).value, true);
  // The pick admits that one file only, not its sibling in the same directory.
  EXPECT_FALSE(call("fs", "read_text_file", json{{"path", (root_ / "other.txt").string()}}).ok);
  // mkdir has no handler, so the call fails as not found and nothing is created on disk.
  EXPECT_FALSE(call("fs", "mkdir", json{{"path", (root_ / "new").string()}}).ok);  // no handler
  EXPECT_FALSE(fs::exists(root_ / "new"));
  // Only the open went through the dialog seam; the reads and exists did not ask again.
  EXPECT_EQ(dialogs_.size(), 1u);
}

TEST_F(Plugins, FsReadsWhatTheTableGrants) {
  fs::create_directories(root_ / "granted" / "sub");
  std::ofstream(root_ / "granted" / "sub" / "a.txt") << "a";
  std::ofstream(root_ / "granted" / "sub" / "no.txt") << "no";
  std::ofstream(root_ / "outside.txt") << "out";
  fs::create_symlink(root_ / "outside.txt", root_ / "granted" / "link.txt");
  brisel::Grant grant;
  grant.global_scope.allow.push_back({{"path", (root_ / "granted").string() + "/*"}});
  grant.global_scope.deny.push_back({{"path", (root_ / "granted" / "sub" / "no.txt").string()}});
  const struct {
    fs::path path;
    bool ok;
  } kCases[] = {
      {root_ / "granted" / "sub" / "a.txt", true},
      {root_ / "granted" / "sub" / "no.txt", false},
      {root_ / "granted" / ".." / "outside.txt", false},
      {root_ / "granted" / "link.txt", false},
      {root_ / "outside.txt", false},
  };
  for (const auto& c : kCases) {
    Answer r = call("fs", "read_text_file", json{{"path", c.path.string()}}, grant);
    EXPECT_EQ(r.ok, c.ok) << c.path << " " << r.value;
  }
}

TEST_F(Plugins, StoreKeepsItsFileInTheApplicationDataDirectory) {
  // load answers a resource id that later calls pass as "rid". autoSave writes each set to disk,
  // which the file check below relies on.
  Answer rid = call("store", "load", json{{"path", "veltrane.json"}, {"options", {{"autoSave", true}}}});
  ASSERT_TRUE(rid.ok) << rid.value;
  ASSERT_TRUE(call("store", "set", json{{"rid", rid.value}, {"key", "theme"}, {"value", "dark"}}).ok);
  ASSERT_TRUE(call("store", "set", json{{"rid", rid.value}, {"key", "n"}, {"value", 3}}).ok);
  // get answers a pair: [value, true] for a present key, [null, false] for an absent one.
  EXPECT_EQ(call("store", "get", json{{"rid", rid.value}, {"key", "theme"}}).value, (json{"dark", true}));
  EXPECT_EQ(call("store", "get", json{{"rid", rid.value}, {"key", "none"}}).value, (json{nullptr, false}));
  // keys come back in insertion order, theme before n.
  EXPECT_EQ(call("store", "keys", json{{"rid", rid.value}}).value, (json{"theme", "n"}));
  EXPECT_EQ(call("store", "length", json{{"rid", rid.value}}).value, 2);
  const fs::path file = root_ / "data" / "org.example.plugins-test" / "veltrane.json";
  auto text = veltrane::read_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text), (json{{"theme", "dark"}, {"n", 3}}));
  // Masking with perms::all keeps only permission bits; the file must be readable and writable by
  // its owner alone.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A second load of the same file shares the store.
  Answer again = call("store", "load", json{{"path", "veltrane.json"}});
  EXPECT_EQ(call("store", "get", json{{"rid", again.value}, {"key", "n"}}).value, (json{3, true}));
  // Each of these is refused: a parent escape, an absolute path, an escape hidden after a
  // subdirectory, and the empty path.
  for (const char* bad : {"../escape.json", "/etc/passwd", "a/../../b.json", ""}) {
    Answer r = call("store", "load", json{{"path", bad}});
    EXPECT_FALSE(r.ok) << bad;
  }
  // An id that no load handed out is refused.
  EXPECT_FALSE(call("store", "get", json{{"rid", 999999}, {"key", "x"}}).ok);
}

TEST_F(Plugins, StoreRefusesACorruptFileAndKeepsIt) {
  const fs::path dir = root_ / "data" / "org.example.plugins-test";
  fs::create_directories(dir);
  // Truncated JSON makes the file unparseable.
  std::ofstream(dir / "veltrane.json") << "[1, 2";
  Answer r = call("store", "load", json{{"path", "veltrane.json"}});
  EXPECT_FALSE(r.ok);
  // The refused load leaves the corrupt file byte for byte as it was.
  EXPECT_EQ(*veltrane::read_file(dir / "veltrane.json"), "[1, 2");
}

TEST_F(Plugins, FetchOutsideItsScopeIsRefusedAtOnce) {
  brisel::Grant grant;
  // One command scope whose allow list holds a single URL entry and whose second list is empty.
  grant.command_scopes.push_back({{{{"url", "https://api.example.com/*"}}}, {}});
  Answer out = call("http", "fetch", json{{"clientConfig", {{"url", "http://127.0.0.1:8088/v1/models"}}}}, grant);
  EXPECT_FALSE(out.ok);
  // The refusal names the rejected URL after a fixed prefix.
  EXPECT_EQ(out.value, "url not allowed on the configured scope: http://127.0.0.1:8088/v1/models");
  // A grant without a scope allows no URL.
  Answer bare = call("http", "fetch", json{{"clientConfig", {{"url", "https://api.example.com/x"}}}});
  EXPECT_FALSE(bare.ok);
  Answer in = call("http", "fetch", json{{"clientConfig", {{"url", "https://api.example.com/x"}}}}, grant);
  EXPECT_TRUE(in.ok);
  // An in-scope fetch answers ok with an unsigned number.
  EXPECT_TRUE(in.value.is_number_unsigned());
}

TEST_F(Plugins, ShellOpensOnlyWhatThePatternAllows) {
  // A file URL, a bare path, a script scheme and an option-like argument are all refused.
  for (const char* bad : {"file:///etc/passwd", "/bin/sh", "javascript:alert(1)", "-x"}) {
    Answer r = call("shell", "open", json{{"path", bad}});
    EXPECT_FALSE(r.ok) << bad;
  }
  Answer with = call("shell", "open", json{{"path", "https://example.com"}, {"with", "firefox"}});
  // Supplying "with" makes open fail even for an https URL.
  EXPECT_FALSE(with.ok);
}

TEST_F(Plugins, NotificationPermissionIsGranted) {
  EXPECT_EQ(call("notification", "is_permission_granted", json::object()).value, true);
  EXPECT_EQ(call("notification", "request_permission", json::object()).value, "granted");
  // Both of these commands lack a handler, so they fail as not found.
  EXPECT_FALSE(call("notification", "get_active", json::object()).ok);  // no handler
  EXPECT_FALSE(call("os", "platform", json::object()).ok);              // no handler
}

// The four window commands act on the calling window; the others of the set
// have no handler.
TEST_F(Plugins, WindowCommandsActOnTheCallingWindow) {
  // call always names "main" as the calling window. Without this window the commands fail, as the
  // next test shows.
  rt_->add_window("main");
  const struct {
    const char* command;
    const char* step;
  } kCases[] = {
      {"minimize", "minimize"},
      {"close", "close"},
      {"start_dragging", "start_dragging"},
      {"internal_toggle_maximize", "toggle_maximize"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // Clearing before each case makes the comparison below see only this command's step.
    rt_->clear_steps();
    auto answer = call("window", c.command, json::object());
    EXPECT_TRUE(answer.ok) << answer.value;
    // A successful window command answers null.
    EXPECT_EQ(answer.value, json());
    EXPECT_EQ(rt_->steps_of("main"), std::vector<std::string>{c.step});
  }
  // After this, the minimize step fails, and its text becomes the command's error payload.
  rt_->fail_step(brisel::WindowStepKind::Minimize, "no minimizing here");
  auto failed = call("window", "minimize", json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no minimizing here");
  // toggle_maximize has no handler under its own name; only internal_toggle_maximize reaches that
  // step.
  for (const char* other : {"set_size", "toggle_maximize", "set_title", "maximize"}) {
    auto answer = call("window", other, json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Command plugin:window|" + std::string(other) + " not found");
  }
}

TEST_F(Plugins, WindowCommandsFromAWindowThatIsGoneFail) {
  // No window was added, so the handler cannot find "main".
  auto answer = call("window", "close", json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "window not found");
}

TEST_F(Plugins, TheDialogExtensionStandsAlone) {
  brisel::plugins::Options options;
  options.dialog = [](const std::string& kind, const json&) -> json { return kind == "open" ? json("/picked") : json(); };
  brisel::Extension dialog = brisel::plugins::dialog_extension(options);
  EXPECT_EQ(dialog.name, "dialog");
  // The extension carries a page script that mentions __BRISEL__.
  EXPECT_NE(dialog.init_script.find("__BRISEL__"), std::string::npos);
  for (const char* command : {"open", "save", "message"}) EXPECT_TRUE(dialog.commands.contains(command)) << command;
  // Emptying the list leaves this extension as the only one call can find.
  extensions_.clear();
  extensions_.push_back(std::move(dialog));
  auto picked = call("dialog", "open", json{{"options", json::object()}});
  EXPECT_TRUE(picked.ok);
  EXPECT_EQ(picked.value, "/picked");
}

}  // namespace
