// Post steps against a loopback server, recording stand-ins and a stand-in
// privileged helper.
#include "veltrane/installer/install/post_steps.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "veltrane/installer/elevated/elevated_client.hpp"
#include "engine_test_support.hpp"
#include "real_server.hpp"
#include "standin_bin.hpp"

namespace veltrane::installer::install {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FeedServer;
using testing::RecordingSink;
using testing::StandinBin;
using testing::StandinHelper;
using testing::read_text;
using testing::write_text;
using Clock = std::chrono::steady_clock;

class PostSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // drop_helper runs in both SetUp and TearDown so no privileged helper carries over between
    // tests; the elevated test counts helper starts and depends on starting from none.
    elevated::drop_helper();
    sandbox_ = bin_.root() / "sandbox";
    bin_.env().set("VELTRANE_SANDBOX", sandbox_.string()).set("DISPLAY", std::nullopt);
    bin_.as_root(true);
    Manifest m;
    m.schema = 1;
    m.platform.id = "dgx";
    m.platform.channel = "DGX";
    m.remote.base = "http://127.0.0.1:9/feed";
    engine_ = testing::test_engine(std::move(m), bin_.root() / "payload", sink_);
    // ctx_.dirs is taken from the engine so that tests can build expected paths such as dirs.home
    // + "/x" and dirs.models.
    ctx_.dirs = engine::dirs(*engine_);
  }
  void TearDown() override { elevated::drop_helper(); }

  static PostStep step(const std::string& label) {
    PostStep s;
    s.label = label;
    return s;
  }
  // run wraps the steps in a component with id runtime. "Installed" is the text run_post_steps
  // hands back on success, as the first test checks.
  Result<std::string> run(std::vector<PostStep> steps) {
    Component c;
    c.id = "runtime";
    c.name = "Runtime";
    c.post = std::move(steps);
    return run_post_steps("Installed", *engine_, c, ctx_);
  }
  // Every phase event must belong to runtime and be in the configuring phase. The messages are
  // step labels, so the vector shows which steps started, in order.
  std::vector<std::string> phase_messages() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events("engine:phase")) {
      EXPECT_EQ(e.payload["id"], "runtime");
      EXPECT_EQ(e.payload["phase"], "configuring");
      out.push_back(e.payload["msg"].get<std::string>());
    }
    return out;
  }
  // Every engine:log event must be a warn-level entry for runtime; the texts are returned for
  // exact comparison.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events("engine:log")) {
      EXPECT_EQ(e.payload["level"], "warn");
      EXPECT_EQ(e.payload["comp"], "runtime");
      out.push_back(e.payload["text"].get<std::string>());
    }
    return out;
  }
  PostStep write_step(const std::string& label, const std::string& path, json merge) {
    PostStep s = step(label);
    s.write_json = WriteJson{path, std::move(merge)};
    return s;
  }

  // Calls to these program names are recorded; tool is the one the steps run, and systemctl is
  // checked to show a call was not made directly.
  StandinBin bin_{{"id", "sudo", "pkexec", "systemctl", "tool"}};
  StandinHelper helper_{bin_.root()};
  fs::path sandbox_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Engine> engine_;
  InstallCtx ctx_;
};

// A step with os windows runs nothing and posts no phase message. Steps with os linux or no os run
// in list order.
TEST_F(PostSteps, AStepForAnotherSystemIsSkippedSilently) {
  PostStep windows = step("Windows only");
  windows.os = "windows";
  windows.run = {"tool", "win"};
  PostStep linux_step = step("Linux");
  linux_step.os = "linux";
  linux_step.run = {"tool", "lin"};
  PostStep any = step("Any");
  any.run = {"tool", "any"};
  auto r = run({windows, linux_step, any});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Installed");
  EXPECT_EQ(phase_messages(), (std::vector<std::string>{"Linux", "Any"}));
  EXPECT_EQ(bin_.calls_of("tool"), (std::vector<Call>{{"tool", "lin"}, {"tool", "any"}}));
}

TEST_F(PostSteps, AHealthCheckWaitsThrough503UntilA200) {
  const auto start = Clock::now();
  // The server answers 503 until 1200 ms after start and 200 after that. The wait must last past
  // 1200 ms, finish well under 5 s, and send three to five requests.
  FeedServer server([start](const std::string&) {
    FeedServer::Reply reply;
    reply.status = Clock::now() - start < std::chrono::milliseconds(1200) ? 503 : 200;
    return reply;
  });
  PostStep health = step("Waiting for the daemon");
  health.health = server.base() + "health";
  health.timeout_sec = 20;
  auto r = run({health});
  ASSERT_TRUE(r) << r.error();
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1200));
  EXPECT_LT(took, std::chrono::seconds(5));
  // About one request every 500 ms.
  EXPECT_GE(server.requests(), 3);
  EXPECT_LE(server.requests(), 5);
}

TEST_F(PostSteps, AnOptionalStepThatFailsIsAWarningAndTheNextStepRuns) {
  // free_loopback_port gives a port with nothing listening, so every request fails until the
  // one-second timeout runs out.
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/health";
  PostStep health = step("Daemon");
  health.health = url;
  health.timeout_sec = 1;
  health.optional = true;
  PostStep after = step("After");
  after.run = {"tool", "after"};
  const auto start = Clock::now();
  auto r = run({health, after});
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
  // An optional step's failure becomes a warning: the label, a colon, then the URL message. run
  // still succeeds, and the following step's command is called once.
  EXPECT_EQ(warnings(), std::vector<std::string>{"Daemon: " + url + " did not come up in time"});
  EXPECT_EQ(bin_.calls_of("tool").size(), 1u);
}

TEST_F(PostSteps, ARequiredStepThatFailsEndsTheCall) {
  // Without optional, the same failure ends run_post_steps with that message as the error. The
  // next step never runs and no warning is logged.
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/";
  PostStep health = step("Daemon");
  health.health = url;
  health.timeout_sec = 0;  // still one request
  PostStep after = step("After");
  after.run = {"tool"};
  auto r = run({health, after});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Daemon: " + url + " did not come up in time");
  EXPECT_TRUE(bin_.calls_of("tool").empty());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PostSteps, AHugeTimeoutIsNoDeadlineAndNoFailure) {
  FeedServer server([](const std::string&) { return FeedServer::Reply{}; });
  // The largest uint64 timeout must be treated as no deadline rather than as a failure. Since the
  // default Reply counts as healthy, wait_healthy returns true after exactly one request.
  EXPECT_TRUE(wait_healthy(server.base(), std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(PostSteps, ACommandFailureCarriesItsLastLine) {
  // The error uses the last line of stderr. For "starting\nport 8088 is taken\n" that is "port
  // 8088 is taken", placed after the program name and exit code 2.
  bin_.err("tool", "starting\nport 8088 is taken\n");
  bin_.code("tool", 2);
  PostStep s = step("Start the service");
  s.run = {"tool", "{home}/x"};
  auto r = run({s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Start the service: tool exited with code 2: port 8088 is taken");
  // The {home} placeholder in an argument is replaced by ctx_.dirs.home before the program is
  // called.
  EXPECT_EQ(bin_.calls_of("tool"), (std::vector<Call>{{"tool", ctx_.dirs.home + "/x"}}));
  PostStep missing = step("Missing");
  // A program that cannot be started gives its name and the system error text, with os error 2.
  missing.run = {"veltrane-no-such-tool"};
  auto m = run({missing});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Missing: veltrane-no-such-tool: No such file or directory (os error 2)");
}

// With elevated set, the argv is sent to the helper as one task holding a single run op, and the
// program is never called directly.
TEST_F(PostSteps, AnElevatedCommandIsOneHelperRoundTrip) {
  PostStep s = step("Restart the daemon");
  s.run = {"systemctl", "restart", "veltraned"};
  s.elevated = true;
  auto r = run({s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(helper_.tasks(),
            std::vector<std::string>{R"({"ops":[{"op":"run","argv":["systemctl","restart","veltraned"]}]})"});
  EXPECT_TRUE(bin_.calls_of("systemctl").empty());  // not run by us

  // The helper's reply has ok false and an error text; run returns that text after the step label.
  // After two runs there is still only one helper start, so the second run reused the first
  // helper.
  helper_.answer(2, "{\"error\":\"systemctl exited with 5\",\"ok\":false}\n");
  auto failed = run({s});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Restart the daemon: systemctl exited with 5");
  EXPECT_EQ(helper_.starts().size(), 1u);
}

// --- writeJson -----------------------------------------------------------------

TEST_F(PostSteps, WriteJsonCreatesTheFolderAndTheFile) {
  // Placeholders in string values are expanded, and the missing new folder is created. Keys are
  // written sorted with two-space indentation. An empty object and an empty array are written as
  // {} and [].
  auto r = run({write_step("Settings", "{config}/new/settings.json",
                           json{{"models", "{models}"}, {"list", json::array({"{home}", 1})},
                                {"empty", json::object()}, {"none", json::array()}})});
  ASSERT_TRUE(r) << r.error();
  const fs::path file = fs::path(ctx_.dirs.config) / "new" / "settings.json";
  EXPECT_EQ(read_text(file), "{\n  \"empty\": {},\n  \"list\": [\n    \"" + ctx_.dirs.home +
                                 "\",\n    1\n  ],\n  \"models\": \"" + ctx_.dirs.models +
                                 "\",\n  \"none\": []\n}");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A file the merge creates gets mode 0644 when no mode is given.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The leading byte order mark is dropped before parsing. The patch {"a":{"b":1}} merges into the
// existing a, giving b and c, while z is kept.
TEST_F(PostSteps, WriteJsonMergesInKeyOrderAndDropsTheByteOrderMark) {
  const fs::path file = sandbox_ / "s.json";
  write_text(file, "\xEF\xBB\xBF{\"z\": 0, \"a\": {\"c\": 2}}");
  ::chmod(file.c_str(), 0600);
  // The file was set to 0600 first, so the final check shows that an existing file keeps its mode
  // instead of getting 0644.
  auto r = run({write_step("Merge", file.string(), json{{"a", {{"b", 1}}}})});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(file), "{\n  \"a\": {\n    \"b\": 1,\n    \"c\": 2\n  },\n  \"z\": 0\n}");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the file keeps its mode
}

TEST_F(PostSteps, PlaceholdersAreExpandedInStringValuesOnly) {
  // Keys stay as written, even "{home}". Only strings are expanded, at any depth inside arrays and
  // objects; true, null and 2.5 pass through unchanged.
  const json merged = expand_json_placeholders(
      json{{"{home}", "{home}"}, {"deep", {{"x", json::array({"{data}/a", true, nullptr, 2.5})}}}},
      ctx_.dirs);
  EXPECT_EQ(merged, (json{{"{home}", ctx_.dirs.home},
                          {"deep", {{"x", json::array({ctx_.dirs.data + "/a", true, nullptr, 2.5})}}}}));
}

// When both sides are objects they merge key by key, recursively. Any other patch value replaces
// the target value, including arrays, strings and null. Null is stored rather than deleting the
// key, and a non-object target such as [1] is replaced whole.
TEST(MergeJson, ObjectsMergeAndEverythingElseReplaces) {
  static const struct {
    const char* target;
    const char* patch;
    const char* expected;
  } cases[] = {
      {R"({"a":{"c":2},"z":0})", R"({"a":{"b":1}})", R"({"a":{"b":1,"c":2},"z":0})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":1})", R"({"b":{"c":{}}})", R"({"a":1,"b":{"c":{}}})"},
      {R"({"a":{"x":1}})", R"({"a":"flat"})", R"({"a":"flat"})"},
      {R"([1])", R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.target);
    json target = json::parse(row.target);
    merge_json(target, json::parse(row.patch));
    EXPECT_EQ(target, json::parse(row.expected));
  }
}

// The rows cover a comment inside JSON, a top-level array, an invalid UTF-8 byte and 300 levels of
// nesting. Each must fail with an error that starts with the path and a space and ends with the
// row's tail, and the file's bytes must stay unchanged.
TEST_F(PostSteps, AFileThatIsNotAJsonObjectIsNeverReplaced) {
  static const struct {
    const char* name;
    std::string content;
    std::string error_tail;
  } cases[] = {
      {"not JSON", "{\"a\": 1, // a comment\n}", "; it was left unchanged"},
      {"an array", "[1, 2]", " does not hold a JSON object; it was left unchanged"},
      {"not UTF-8", "{\"a\": \"\xff\"}", " is not UTF-8 text; it was left unchanged"},
      {"too deep", std::string(300, '[') + std::string(300, ']'), "; it was left unchanged"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path file = sandbox_ / "settings.json";
    write_text(file, row.content);
    auto r = write_json_merge(file, json{{"b", 2}});
    ASSERT_FALSE(r);
    // rfind(prefix, 0) returning 0 means the error starts with the file path followed by a space.
    EXPECT_EQ(r.error().rfind(file.string() + " ", 0), 0u) << r.error();
    EXPECT_TRUE(r.error().size() >= row.error_tail.size() &&
                r.error().compare(r.error().size() - row.error_tail.size(), row.error_tail.size(),
                                  row.error_tail) == 0)
        << r.error();
    EXPECT_EQ(read_text(file), row.content);
  }
  // Through a post step, `optional` makes it a warning.
  PostStep s = write_step("Assistant settings", (sandbox_ / "settings.json").string(), json{{"b", 2}});
  s.optional = true;
  ASSERT_TRUE(run({s}));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("Assistant settings: " + (sandbox_ / "settings.json").string(), 0), 0u);
}

TEST_F(PostSteps, AnExplicitModeIsUsed) {
  const fs::path file = sandbox_ / "keys" / "opencode.json";
  // The explicit 0600 mode is applied to the new file, and the missing keys folder is created for
  // it.
  ASSERT_TRUE(write_json_merge(file, json{{"k", "v"}}, 0600));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(file), "{\n  \"k\": \"v\"\n}");
}

TEST_F(PostSteps, StepsRunTheirPartsInOrder) {
  // A step with write_json, run and health set does all three parts once each, yet posts only one
  // phase message, its label.
  FeedServer server([](const std::string&) { return FeedServer::Reply{}; });
  PostStep s = step("All three");
  s.write_json = WriteJson{(sandbox_ / "w.json").string(), json{{"x", 1}}};
  s.run = {"tool", "go"};
  s.health = server.base();
  auto r = run({s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(sandbox_ / "w.json"));
  EXPECT_EQ(bin_.calls_of("tool").size(), 1u);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(phase_messages(), std::vector<std::string>{"All three"});
}

}  // namespace
}  // namespace veltrane::installer::install
