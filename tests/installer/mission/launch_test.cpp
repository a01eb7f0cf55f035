// Starting the installed desktop application, and the desktop's opener, with
// recording stand-ins in place of the programs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine_test_support.hpp"
#include "process_groups.hpp"
#include "standin_bin.hpp"
#include "veltrane/installer/mission/launch.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::StandinBin;
using testing::TempDir;

// What a launched stand-in leaves behind: its pid, its working folder and
// whether the key store was there when it started.
// Only shell built-ins: PATH holds few real tools.
constexpr const char* kRecordStart =
    "pwd > \"$dir/$name.cwd\"\n"
    "if [ -f \"$VELTRANE_SANDBOX/data/Veltrane/store/keys.json\" ]; then echo yes; else echo no; fi"
    " > \"$dir/$name.keys\"\n"
    "echo $$ > \"$dir/$name.pid\"\n";

// Waits (a safety limit only) until `file` holds a whole line; its content.
std::string await_file(const fs::path& file) {
  std::string content;
  // Polls at most 2000 times, 5 ms apart, which is about 10 seconds. On timeout it returns
  // whatever was read last, possibly empty or a partial line, and the caller's comparison then
  // fails.
  for (int i = 0; i < 2000; ++i) {
    content = testing::read_text(file);
    if (!content.empty() && content.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return content;
}

// A zero state is taken to mean no such process. A 'Z' state means it has exited but has not yet
// been reaped.
bool alive_not_zombie(pid_t pid) {
  const char state = veltrane::testing::process_state(pid);
  return state != 0 && state != 'Z';
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("VELTRANE_SANDBOX", box_.str()); }

  void build(const std::string& launch_object) {
    // Adds the launch object and a single vtke key store under {data}/store. That gives held-back
    // keys somewhere to be written before a launch.
    const std::string extra =
        R"(,"launch":)" + launch_object +
        R"(,"keys":{"providers":[],"stores":[{"format":"vtke","dir":"{data}/store"}]})";
    // The manifest has no components, so only the launch section and the key store matter.
    engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]", extra)),
                                   box_.path(), sink_);
  }
  // A program at `path` that is the recording stand-in under its own name.
  void install_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::create_symlink(testing::support_dir() / "recording-standin", path);
    testing::write_text(path.parent_path() / (path.filename().string() + ".sh"), kRecordStart);
  }
  // Payloads of the "engine:log" events, in the order the sink recorded them.
  std::vector<json> logs() const {
    std::vector<json> out;
    for (auto& e : sink_->events("engine:log")) out.push_back(e.payload);
    return out;
  }

  TempDir box_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Engine> engine_;
};

// The first candidate does not exist and is skipped. The second is started with its own folder as
// the working directory, and the search stops there, so the third never runs. The empty bin.meta()
// shows nothing on PATH was run either. One "ok" log line with a null comp names the started path.
TEST_F(Launch, FirstCandidateFoundIsStartedFromItsFolder) {
  StandinBin bin({});
  const fs::path apps = box_.path() / "apps";
  install_at(apps / "second");
  install_at(apps / "third");
  build(R"({"label":"V","linux":[")" + (apps / "first").string() + R"(",")" +
        (apps / "second").string() + R"(",")" + (apps / "third").string() + R"("]})");
  auto r = engine::launch_app(engine_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (apps / "second").string());
  EXPECT_EQ(await_file(apps / "second.cwd"), apps.string() + "\n");
  EXPECT_FALSE(fs::exists(apps / "third.cwd"));
  ASSERT_EQ(bin.meta().size(), 0u);  // nothing else ran
  const auto l = logs();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].at("level"), "ok");
  EXPECT_TRUE(l[0].at("comp").is_null());
  EXPECT_EQ(l[0].at("text"), "Launched " + (apps / "second").string());
}

TEST_F(Launch, BareNameThroughPathAndHomePlaceholder) {
  struct Case {
    std::string candidate;
    std::string where;  // folder below the sandbox the program lies in
  };
  const std::vector<Case> cases = {
      {"orvalis", "bin"},                   // found through PATH
      {"{home}/apps/orvalis-home", "home/apps"},  // "{home}" expanded
  };
  StandinBin bin({});  // its folder first on PATH
  for (const auto& c : cases) {
    // A fresh sink for each case, so the log events of the previous case do not carry over.
    sink_ = std::make_shared<RecordingSink>();
    const std::string name = fs::path(c.candidate).filename().string();
    // "bin" stands for the StandinBin folder, which is first on PATH. That is where the bare name
    // "orvalis" has to be found.
    const fs::path folder = c.where == "bin" ? bin.path() : box_.path() / c.where;
    install_at(folder / name);
    build(R"({"label":"V","linux":[")" + c.candidate + R"("]})");
    auto r = engine::launch_app(engine_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (folder / name).string());
    EXPECT_EQ(await_file(folder / (name + ".cwd")), folder.string() + "\n");
  }
}

// One candidate is a missing absolute path and the other is a bare name not on PATH. With no url
// to fall back on, launch_app returns an error and logs the same text once, at level "error".
TEST_F(Launch, NothingInstalledAndNoAddress) {
  StandinBin bin({});
  build(R"({"label":"V","linux":["/nonexistent/orvalis","orvalis-not-here"]})");
  auto r = engine::launch_app(engine_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't find the installed app to launch");
  const auto l = logs();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].at("level"), "error");
  EXPECT_TRUE(l[0].at("comp").is_null());
  EXPECT_EQ(l[0].at("text"), "Couldn't find the installed app to launch");
}

// A candidate that exists but cannot be executed ends the search with its OS error (errno 13)
// instead of moving on. So "next" never writes its cwd file.
TEST_F(Launch, ACandidateThatCannotStartEndsTheSearch) {
  StandinBin bin({});
  const fs::path apps = box_.path() / "apps";
  testing::write_text(apps / "not-a-program", "plain text");  // not executable
  install_at(apps / "next");
  build(R"({"label":"V","linux":[")" + (apps / "not-a-program").string() + R"(",")" +
        (apps / "next").string() + R"("]})");
  auto r = engine::launch_app(engine_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "launch " + (apps / "not-a-program").string() +
                           ": Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(apps / "next.cwd"));
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0].at("level"), "error");
}

// When no program is found, the url is opened. The result and the log keep the url as written,
// with "{home}" unexpanded. xdg-open receives it expanded to the sandbox's home folder and is
// started with stdin from /dev/null.
TEST_F(Launch, AddressIsOpenedWhenNoProgramIsFound) {
  StandinBin bin({"xdg-open"});
  bin.script("xdg-open", "pwd > \"$dir/xdg-open.cwd\"\n");
  build(R"({"label":"V","linux":["/nonexistent/orvalis"],"url":"file://{home}/welcome.html"})");
  auto r = engine::launch_app(engine_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "file://{home}/welcome.html");  // as written in the manifest
  // Waits until the opener has actually run, so its recorded call is there before it is read.
  await_file(bin.path() / "xdg-open.cwd");
  const auto calls = bin.calls_of("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (testing::Call{"xdg-open", "file://" + box_.str() + "/home/welcome.html"}));
  const auto meta = bin.meta();
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_NE(meta[0].find("stdin=/dev/null"), std::string::npos) << meta[0];
  EXPECT_EQ(logs().at(0).at("text"), "Launched file://{home}/welcome.html");
}

// With no xdg-open on PATH, opening fails with ENOENT (os error 2). launch_app, having no
// candidates but a url, passes the same error through.
TEST_F(Launch, OpenerThatCannotStart) {
  StandinBin bin({});  // no xdg-open on PATH
  auto r = install::xdg_open("/some/folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open /some/folder: No such file or directory (os error 2)");
  build(R"({"label":"V","linux":[],"url":"https://example.invalid/start"})");
  auto l = engine::launch_app(engine_);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "open https://example.invalid/start: No such file or directory (os error 2)");
}

TEST_F(Launch, HeldBackKeysAreWrittenBeforeTheStart) {
  StandinBin bin({});
  const fs::path apps = box_.path() / "apps";
  install_at(apps / "orvalis");
  build(R"({"label":"V","linux":[")" + (apps / "orvalis").string() + R"("]})");
  // Keys are held back in the engine before the launch. launch_app must write them to the store
  // before the program starts, then clear them.
  engine_->pending_keys.set(PendingKeys{{{"openai", "sk-test"}}, false});
  ASSERT_TRUE(engine::launch_app(engine_));
  // The pid file is written last by kRecordStart, so once it is complete the keys file is complete
  // as well.
  EXPECT_EQ(await_file(apps / "orvalis.pid").empty(), false);
  EXPECT_EQ(testing::read_text(apps / "orvalis.keys"), "yes\n");
  EXPECT_FALSE(engine_->pending_keys.copy().has_value());
}

// The launched program is not tied to the installer: it keeps running after
// the process that launched it has ended, in a session of its own.
TEST_F(Launch, ProgramOutlivesTheInstaller) {
  StandinBin bin({});
  const fs::path apps = box_.path() / "apps";
  install_at(apps / "orvalis");
  // Stay up after recording the start.
  testing::write_text(apps / "orvalis.sh", std::string(kRecordStart) + "exec sleep 60\n");
  build(R"({"label":"V","linux":[")" + (apps / "orvalis").string() + R"("]})");

  // The forked child plays the installer. It launches the program and exits at once, with 0 only
  // if the launch succeeded.
  const pid_t installer = ::fork();
  ASSERT_GE(installer, 0);
  if (installer == 0) {
    auto r = engine::launch_app(engine_);
    ::_exit(r ? 0 : 1);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(installer, &raw, 0), installer);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);

  // The script ends in exec, so the pid it recorded with $$ is the sleeping process itself. It
  // must still be alive and not a zombie after the child has exited.
  const pid_t launched = std::stoi(await_file(apps / "orvalis.pid"));
  ASSERT_GT(launched, 0);
  EXPECT_TRUE(alive_not_zombie(launched));
  // A session id equal to its own pid means the program leads a new session, apart from the test's
  // own session. It is killed at the end so the 60-second sleep does not outlive the test.
  EXPECT_EQ(::getsid(launched), launched);  // its own session
  EXPECT_NE(::getsid(launched), ::getsid(0));
  ::kill(launched, SIGKILL);
}

}  // namespace
}  // namespace veltrane::installer
