// The terminal installer run twice at once on one models folder (a double
// click, the window and a terminal), where an earlier run left part of the
// starter model. The first run resumes it and holds the folder while the
// model drips; the second finds the folder taken, says who holds it (the
// process the kernel names, even where the holder could not write its pid
// into the lock file) and what mends it, asks the server for nothing (not
// even a HEAD) and leaves the part file alone. The first is then killed
// (kill -9): the lock goes with it, and a third run resumes the same part
// file and places the model whole. A lock file that another user left and
// this one may not open is named with who must mend it.
//
// Outside programs are stand-ins first on PATH (tests/support/recording-
// standin); every folder lies in the test's sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "running_output.hpp"
#include "standin_bin.hpp"
#include "terminal_support.hpp"
#include "test_env.hpp"
#include "test_feed_manifest.hpp"
#include "test_http_server.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace process = veltrane::process;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr const char* kInstaller = VELTRANE_INSTALLER_BIN;
constexpr uid_t kNobody = 65534;

// The starter model: 40,000 bytes, of which an earlier run left 10,000. The
// first run's answer brings 4,300 more and then holds the rest back.
constexpr std::uint64_t kSize = 40'000;
constexpr std::uint64_t kLeft = 10'000;
constexpr std::uint64_t kDripped = 4'300;
constexpr std::uint64_t kSeed = 77;

class TwoInstallers : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_.as_root(true);
    fs::create_directories(sandbox_ / "payload");
    drip_.add_file("/starter.gguf", kSize, kSeed, dripping());
    json art = {{"file", "starter.gguf"},
                {"size", kSize},
                {"method", "store"},
                {"label", "Llama 3.2 1B Instruct · Q4_K_M"},
                {"dest", "{models}"},
                {"url", drip_.url("/starter.gguf")}};
    json comp = {{"id", "starter-brain"},
                 {"name", "Starter brain"},
                 {"tagline", "a small model"},
                 {"required", false},
                 {"default", true},
                 {"background", false},
                 {"priority", 20},
                 {"requires", json::array()},
                 {"artifacts", json::array({art})}};
    const json m = test_feed_manifest({.models = models(), .components = json::array({comp})});
    feed_.route("/DGX/manifest.json", {200, m.dump(), "application/json", 0});
    fs::create_directories(part().parent_path());
    write_text(part(), seeded_bytes(kSeed, 0, kLeft));
  }

  static FileBehaviour dripping() {
    FileBehaviour b;
    b.throttle = 4'000;
    b.fault_times = -1;
    b.stall_after = kDripped;
    b.stall_for = std::chrono::minutes(5);
    return b;
  }

  fs::path models() const { return sandbox_.path() / "models"; }
  fs::path part() const { return models() / ".installer" / "starter.gguf.part"; }

  process::SpawnOptions options() const {
    process::SpawnOptions o;
    o.argv = {kInstaller, "--headless", "--yes"};
    o.env_set = {{"VELTRANE_SANDBOX", sandbox_.str()},
                 {"VELTRANE_INSTALLERS_URL", feed_.base() + "/"},
                 {"VELTRANE_PAYLOAD_DIR", (sandbox_ / "payload").string()},
                 {"HOME", (sandbox_ / "home").string()},
                 {"SHELL", "/bin/sh"},
                 {"TERM", "xterm"}};
    o.env_unset = {"VELTRANE_OFFLINE", "APPIMAGE", "DISPLAY", "WAYLAND_DISPLAY", "SUDO_USER", "PKEXEC_UID",
                   "VELTRANE_AUTOPLAY"};
    o.group = process::Group::Own;
    return o;
  }

  process::RunOutput run() {
    auto out = process::run(options(), kRunLimit);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    EXPECT_FALSE(out->timed_out) << out->out << out->err;
    return *out;
  }

  std::vector<std::string> gets() const {
    std::vector<std::string> out;
    for (const auto& r : drip_.log_for("/starter.gguf")) {
      if (r.method == "GET") out.push_back(r.range.value_or("-"));
    }
    return out;
  }
  // Every request for the model, HEADs too.
  std::size_t asked() const { return drip_.log_for("/starter.gguf").size(); }

  fs::path lock_file() const { return models() / ".installer" / ".veltrane-installer.lock"; }

  // The run as the user "nobody" (setpriv): the sandbox becomes nobody's,
  // and the folders above it and the stand-ins may be passed through.
  // Nothing when that cannot be done here, else why.
  std::optional<std::string> as_nobody(process::SpawnOptions& o) {
    if (::geteuid() != 0) return "needs root to run the installer as another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv here";
    for (fs::path p = sandbox_.path(); p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
    for (fs::path p = bin_.root(); p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
    ::chmod(bin_.path().c_str(), 0777);
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.path())) {
      ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    ::chown(sandbox_.path().c_str(), kNobody, kNobody);
    o.argv.insert(o.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return std::nullopt;
  }

  TempDir sandbox_;
  StandinBin bin_{{"id", "apt-get", "dpkg", "systemctl", "sudo", "pkexec", "xdg-open"}};
  RouteServer feed_;
  TestHttpServer drip_;
};

TEST_F(TwoInstallers, TheSecondFindsTheFolderTakenAndTheLockGoesWithTheFirst) {
  auto o = options();
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  auto spawned = process::spawn(o);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  process::Child first = std::move(*spawned);
  ReapOnExit reap{first};
  RunningOutput out(first.stdout_fd().get());
  RunningOutput err(first.stderr_fd().get());

  // The first run resumes the earlier run's bytes, and its answer drips.
  ASSERT_TRUE(wait_until_true([&] { return drip_.bytes_sent() >= kDripped; }, kRunLimit))
      << out.text() << err.text();
  ASSERT_TRUE(drip_.wait_all_read());
  EXPECT_EQ(gets(), std::vector<std::string>{"bytes=10000-"});

  // The second run meanwhile: the folder is taken, and it says by whom.
  const std::size_t asked_first = asked();
  const auto second = run();
  EXPECT_EQ(second.status.code, 2) << second.out << second.err;
  EXPECT_EQ(asked(), asked_first) << "the second run asked the server";
  const std::string taken = "starter.gguf: another installer is downloading into " +
                            (models() / ".installer").string() + " (pid " + std::to_string(first.pid()) + ")";
  EXPECT_NE((second.out + second.err).find(taken), std::string::npos) << second.out << second.err;
  EXPECT_NE(second.out.find("let the installer with pid " + std::to_string(first.pid()) +
                            " finish, or bring it back with fg if it is stopped, then rerun; finished parts are kept.\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(gets().size(), 1u) << "the second run asked the server";
  EXPECT_TRUE(read_text(part()) == seeded_bytes(kSeed, 0, kLeft)) << "the second run touched the part file";
  EXPECT_FALSE(fs::exists(models() / "starter.gguf"));

  // The first run dies without a word; its lock goes with it.
  ASSERT_EQ(::kill(-first.pgid(), SIGKILL), 0);
  first.kill_and_reap();
  drip_.set_behaviour("/starter.gguf", FileBehaviour{});
  const auto third = run();
  EXPECT_EQ(third.status.code, 0) << third.out << third.err;
  const auto asked = gets();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "bytes=10000-");
  EXPECT_TRUE(read_text(models() / "starter.gguf") == seeded_bytes(kSeed, 0, kSize));
}

// The first run may only read the lock file (root's, 0644, naming a run
// that has ended): it holds the folder all the same, and the second run
// names it by the pid the kernel gives, not the one in the file.
TEST_F(TwoInstallers, AHolderThatMayOnlyReadTheLockFileIsNamedByTheKernel) {
  auto o = options();
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  if (auto why = as_nobody(o)) GTEST_SKIP() << *why;
  write_text(lock_file(), "1\n");
  ::chown(lock_file().c_str(), 0, 0);
  ::chmod(lock_file().c_str(), 0644);
  auto spawned = process::spawn(o);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  process::Child first = std::move(*spawned);
  RunningOutput out(first.stdout_fd().get());
  RunningOutput err(first.stderr_fd().get());
  // Killed before its output is read to the end, however the test ends.
  ReapOnExit reap{first};
  ASSERT_TRUE(wait_until_true([&] { return drip_.bytes_sent() >= kDripped; }, kRunLimit))
      << out.text() << err.text();
  ASSERT_TRUE(drip_.wait_all_read());
  EXPECT_EQ(read_text(lock_file()), "1\n") << "nobody wrote into root's lock file";

  const std::size_t asked_first = asked();
  const auto second = run();
  EXPECT_EQ(second.status.code, 2) << second.out << second.err;
  const std::string pid = std::to_string(first.pid());
  EXPECT_NE(second.out.find("another installer is downloading into " + (models() / ".installer").string() +
                            " (pid " + pid + ")"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("let the installer with pid " + pid + " finish"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("(pid 1)"), std::string::npos) << second.out;
  EXPECT_EQ(asked(), asked_first) << "the second run asked the server";
}

// A lock file another user left that this one may neither write nor read
// (root's, 0600) in a folder this user may write: the last line names the
// lock file and who must mend it, not the folder as one to make writable.
TEST_F(TwoInstallers, ALockFileOfAnotherUserIsNamedWithWhoMustMendIt) {
  auto o = options();
  if (auto why = as_nobody(o)) GTEST_SKIP() << *why;
  write_text(lock_file(), "");
  ::chown(lock_file().c_str(), 0, 0);
  ::chmod(lock_file().c_str(), 0600);
  auto ran = process::run(o, kRunLimit);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->status.code, 2) << ran->out << ran->err;
  const std::string lock = lock_file().string();
  EXPECT_NE(ran->out.find("starter.gguf: open " + lock + ": Permission denied (os error 13)"), std::string::npos)
      << ran->out;
  EXPECT_NE(ran->out.find("— have root remove " + lock + " or make it readable then rerun; finished parts are kept.\n"),
            std::string::npos)
      << ran->out;
  EXPECT_EQ(ran->out.find("writable"), std::string::npos) << ran->out;
  EXPECT_EQ(asked(), 0u) << "a run that could not hold the folder asked the server";
  EXPECT_TRUE(read_text(part()) == seeded_bytes(kSeed, 0, kLeft));
}

}  // namespace
