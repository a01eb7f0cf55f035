// Writing saved keys into the manifest's stores, with recording stand-ins for
// the settings merge, the privileged helper and the after-write programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_env.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace keys = veltrane::installer::keys;
namespace elevated = veltrane::installer::elevated;
using veltrane::Err;
using veltrane::json;
using veltrane::Result;
using veltrane::installer::Dirs;
using veltrane::installer::KeyStoreTarget;
using veltrane::installer::testing::TempDir;
using veltrane::installer::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Stands in for the three writers: every call is recorded in order, and the privileged and run
// calls return elevated_result and run_result, success and exit 0 unless a test sets them.
struct Recorder {
  std::vector<std::pair<std::string, json>> merges;
  std::vector<elevated::Task> tasks;
  std::vector<std::vector<std::string>> runs;
  Result<void> elevated_result = {};
  Result<int> run_result = 0;

  // The lambdas capture this, so the Recorder must outlive the StoreWriters it returns; each test
  // keeps it alive across write_stores.
  keys::StoreWriters writers() {
    keys::StoreWriters w;
    w.merge_json = [this](const std::string& path, const json& value) -> Result<void> {
      merges.emplace_back(path, value);
      return {};
    };
    w.elevated = [this](const elevated::Task& t) {
      tasks.push_back(t);
      return elevated_result;
    };
    w.run = [this](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return run_result;
    };
    return w;
  }
};

// All folders sit inside the temporary folder, with models under data and claude under home;
// payload keeps its default.
Dirs dirs_in(const TempDir& t) {
  Dirs d;
  d.home = (t / "home").string();
  d.data = (t / "data").string();
  d.config = (t / "config").string();
  d.cache = (t / "cache").string();
  d.models = (t / "data/models").string();
  d.claude = (t / "home/.claude").string();
  return d;
}

// Sets only the format; every other field keeps its default, so the store is neither opt-in nor
// set aside for the helper and has no dir.
KeyStoreTarget store(std::string format) {
  KeyStoreTarget s;
  s.format = std::move(format);
  return s;
}

const std::map<std::string, std::string> kKeys = {
    {"anthropic", "sk-a"}, {"google", "g-1"}, {"opencode-go", "oc-1"}, {"other", "x-1"}};

}  // namespace

// Both sides are trimmed and an entry whose name or value is empty after trimming is dropped: "
// openai "/" k " becomes openai/k, the other two vanish.
TEST(KeyStores, CleanKeysTrimsAndDropsEmptySides) {
  EXPECT_EQ(keys::clean_keys({{" openai ", " k "}, {"a", "  "}, {"  ", "b"}}),
            (std::map<std::string, std::string>{{"openai", "k"}}));
}

TEST(KeyStores, AssistantsAreWrittenOnlyWhenSharedAndOnlyTheirProviders) {
  TempDir t;
  const Dirs d = dirs_in(t);
  auto claude = store("claude-code");
  claude.opt_in = true;
  auto opencode = store("opencode");
  opencode.opt_in = true;
  auto vtke = store("vtke");
  {
    Recorder r;
    // With the second argument false the opt-in stores are skipped and only the vtke store without
    // a dir is sealed, into the data folder, counting all four keys.
    auto lines = keys::write_stores(kKeys, false, {vtke, claude, opencode}, d, r.writers());
    EXPECT_EQ(lines, std::vector<std::string>{"4 key(s) sealed into " + d.data});
    EXPECT_TRUE(r.merges.empty());
  }
  Recorder r;
  // Lines follow the store order, and an unknown format gives a warning instead of stopping the
  // others.
  auto lines = keys::write_stores(kKeys, true, {claude, opencode, store("rpm")}, d, r.writers());
  const std::string claude_path = d.claude + "/settings.json";
  const std::string opencode_path = d.home + "/.config/opencode/opencode.json";
  EXPECT_EQ(lines, (std::vector<std::string>{"Claude Code: " + claude_path,
                                             "opencode: " + opencode_path,
                                             "\u26a0 unknown key store 'rpm'"}));
  ASSERT_EQ(r.merges.size(), 2u);
  // Each format takes only the providers it knows: the first merge maps three of them to
  // environment variables, the second takes only two, and other appears in neither.
  EXPECT_EQ(r.merges[0].second,
            (json{{"env", {{"ANTHROPIC_API_KEY", "sk-a"}, {"GEMINI_API_KEY", "g-1"},
                           {"OPENCODE_API_KEY", "oc-1"}}}}));
  EXPECT_EQ(r.merges[1].second,
            (json{{"$schema", "https://opencode.ai/config.json"},
                  {"provider", {{"anthropic", {{"options", {{"apiKey", "sk-a"}}}}},
                                {"google", {{"options", {{"apiKey", "g-1"}}}}}}}}));
  // An existing configuration gets no schema member.
  write_text(opencode_path, "{}");
  // Once the file exists, the schema member is left out of the merge.
  Recorder again;
  keys::write_stores(kKeys, true, {opencode}, d, again.writers());
  EXPECT_FALSE(again.merges.at(0).second.contains("$schema"));
}

TEST(KeyStores, ElevatedVtkeStoreGoesThroughOneTaskThenItsAfterWriteCommand) {
  TempDir t;
  const Dirs d = dirs_in(t);
  auto daemon = store("vtke");
  // Placeholders such as {data}, {config} and {home} in dir and after_write are expanded against
  // the Dirs before use.
  daemon.dir = "{data}/daemon";
  daemon.elevated = true;
  daemon.owner = "veltrane:veltrane";
  daemon.after_write = {"systemctl", "restart", "veltraned"};
  daemon.after_write_elevated = true;
  auto local = store("vtke");
  local.dir = "{config}/keys";
  local.after_write = {"{home}/bin/reload", "now"};
  Recorder r;
  // The unprivileged after-write command reports exit 3, which becomes the warning line below.
  r.run_result = 3;
  auto lines = keys::write_stores({{"openai", "sk-o"}}, false, {daemon, local}, d, r.writers());
  // The local store's line comes first though it is listed second, and the failing command's
  // warning follows both sealed lines.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1 key(s) sealed into " + d.config + "/keys",
                       "1 key(s) sealed into " + d.data + "/daemon",
                       "\u26a0 " + d.home + "/bin/reload now: exit 3"}));
  // The set-aside store and its privileged after-write command reach the helper as two tasks, the
  // Keys op first, then the Run op; the local command goes through run instead.
  ASSERT_EQ(r.tasks.size(), 2u);
  EXPECT_EQ(r.tasks[0], (elevated::Task{{elevated::op::Keys{d.data + "/daemon", "veltrane:veltrane",
                                                            {{"openai", "sk-o"}}}}}));
  EXPECT_EQ(r.tasks[1],
            (elevated::Task{{elevated::op::Run{{"systemctl", "restart", "veltraned"}}}}));
  EXPECT_EQ(r.runs, (std::vector<std::vector<std::string>>{{d.home + "/bin/reload", "now"}}));
  EXPECT_FALSE(fs::exists(d.data + "/daemon"));  // only the helper wrote there
}

TEST(KeyStores, AFailedPrivilegedWriteRunsNoAfterWriteCommand) {
  TempDir t;
  auto daemon = store("vtke");
  daemon.elevated = true;
  daemon.after_write = {"systemctl", "restart", "veltraned"};
  daemon.after_write_elevated = true;
  Recorder r;
  r.elevated_result = Err{"Administrator authentication was cancelled"};
  auto lines = keys::write_stores({{"openai", "k"}}, false, {daemon}, dirs_in(t), r.writers());
  // The helper's error becomes the only line, with no sealed count, and the single recorded task
  // shows the Run task for the after-write command was never sent.
  EXPECT_EQ(lines, std::vector<std::string>{"\u26a0 Administrator authentication was cancelled"});
  EXPECT_EQ(r.tasks.size(), 1u);
}

// A store of another format set aside for administrator rights cannot be
// written by the helper: it says so, is not counted as written (its
// after-write command does not run) and, without a "vtke" store set aside,
// no helper task runs at all.
TEST(KeyStores, NonVtkeStoreSetAsideIsReportedAndNotCountedAsWritten) {
  TempDir t;
  auto claude = store("claude-code");
  claude.elevated = true;
  claude.after_write = {"touch", (t / "ran").string()};
  Recorder r;
  auto lines = keys::write_stores({{"openai", "k"}}, true, {claude}, dirs_in(t), r.writers());
  EXPECT_EQ(lines, std::vector<std::string>{
                       "\u26a0 key store 'claude-code' cannot be written with administrator rights"});
  EXPECT_TRUE(r.tasks.empty());
  EXPECT_TRUE(r.runs.empty());
  EXPECT_TRUE(r.merges.empty());

  // Next to a vtke store set aside, only the vtke store is in the task.
  auto daemon = store("vtke");
  daemon.elevated = true;
  Recorder both;
  // Without a dir the vtke store is sealed into the data folder, which gives the second line.
  lines = keys::write_stores({{"openai", "k"}}, true, {claude, daemon}, dirs_in(t), both.writers());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\u26a0 key store 'claude-code' cannot be written with administrator rights",
                       "1 key(s) sealed into " + dirs_in(t).data}));
  ASSERT_EQ(both.tasks.size(), 1u);
  EXPECT_EQ(both.tasks[0].ops.size(), 1u);
  EXPECT_TRUE(both.runs.empty());
}

TEST(KeyStores, OtherSealingFailuresAreWarningsAndDoNotStopTheOtherStores) {
  TempDir t;
  const Dirs d = dirs_in(t);
  // A 31-byte key file in the data folder makes the vtke store fail validation.
  write_text(t / "data/secret.key", std::string(31, 'k'));
  auto claude = store("claude-code");
  Recorder r;
  auto lines = keys::write_stores({{"openai", "k"}}, true, {store("vtke"), claude}, d, r.writers());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\u26a0 " + d.data + "/secret.key is not a 32-byte key",
                       "Claude Code: " + d.claude + "/settings.json"}));
  // A malformed key is not a lack of rights, so no helper task is tried, and the next store is
  // still written.
  EXPECT_TRUE(r.tasks.empty());
}

// As a user without rights on the store's folder, the sealing fails with the
// system's wording and the store is retried through the helper.
TEST(KeyStores, LackOfRightsSetsTheStoreAsideForTheHelper) {
  char base_template[] = "/tmp/veltrane-stores-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const fs::path base(base_template);
  ::chmod(base.c_str(), 0755);
  // Mode 0755 lets other users enter root-owned but not create in it, so the dropped user cannot
  // make the veltrane folder under it.
  fs::create_directories(base / "root-owned");
  ::chmod((base / "root-owned").c_str(), 0755);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit 90 means dropping rights failed, 91 a wrong or missing helper task, 92 wrong lines.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    Dirs d;
    d.data = (base / "root-owned/veltrane").string();
    auto daemon = store("vtke");
    daemon.owner = "veltrane";
    Recorder r;
    auto lines = keys::write_stores({{"openai", "k"}}, false, {daemon}, d, r.writers());
    const elevated::Task want{{elevated::op::Keys{d.data, "veltrane", {{"openai", "k"}}}}};
    if (r.tasks.size() != 1 || !(r.tasks[0] == want)) ::_exit(91);
    if (lines != std::vector<std::string>{"1 key(s) sealed into " + d.data}) ::_exit(92);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  // Cleanup runs before any assertion so a failing ASSERT cannot leave the folder behind.
  fs::remove_all(base, ec);
  ASSERT_TRUE(WIFEXITED(status));
  if (::geteuid() != 0 && WEXITSTATUS(status) == 92) GTEST_SKIP() << "not run as root";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
