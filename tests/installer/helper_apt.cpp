// The real apt-get through the real helper, with two tiny packages built
// here by dpkg-deb (A depends on B; names unique to the run). It changes the
// machine's package database, so it runs only in CI (CI set) or when asked
// (VELTRANE_REAL_APT=1), as root, and both packages are purged afterwards,
// also when the test fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper_support.hpp"
#include "terminal_support.hpp"
#include "test_env.hpp"
#include "test_feed_manifest.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/install/install_methods.hpp"

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace process = veltrane::process;

namespace {

bool enabled() {
  const char* ci = std::getenv("CI");
  const char* asked = std::getenv("VELTRANE_REAL_APT");
  return (ci && *ci) || (asked && std::string(asked) == "1");
}

process::RunOutput run(std::vector<std::string> argv) {
  process::SpawnOptions o;
  o.argv = std::move(argv);
  auto out = process::run(o, std::chrono::seconds(120));
  return out ? *out : process::RunOutput{};
}

// Builds an empty package `name` (depending on `depends` when given, with
// `postinst` as its post-installation script when given).
fs::path build_deb(const fs::path& work, const std::string& name, const std::string& depends,
                   const std::string& postinst = "") {
  const fs::path root = work / name;
  fs::create_directories(root / "DEBIAN");
  std::string control = "Package: " + name +
                        "\nVersion: 1.0\nArchitecture: all\nMaintainer: Veltrane tests "
                        "<tests@localhost>\nDescription: installer test package\n";
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  write_text(root / "DEBIAN/control", control);
  if (!postinst.empty()) {
    write_text(root / "DEBIAN/postinst", postinst);
    fs::permissions(root / "DEBIAN/postinst", fs::perms(0755));
  }
  const fs::path deb = work / (name + ".deb");
  auto built = run({"dpkg-deb", "--root-owner-group", "--build", root.string(), deb.string()});
  EXPECT_TRUE(built.status.success()) << built.err;
  return deb;
}

class Purge {
 public:
  explicit Purge(std::vector<std::string> names) : names_(std::move(names)) {}
  ~Purge() {
    std::vector<std::string> argv = {"dpkg", "--purge"};
    argv.insert(argv.end(), names_.begin(), names_.end());
    run(argv);
  }

 private:
  std::vector<std::string> names_;
};

bool installed(const std::string& name) {
  auto out = run({"dpkg-query", "-W", "-f=${Status}", name});
  return out.status.success() && out.out == "install ok installed";
}

}  // namespace

TEST(RealApt, OneTransactionInstallsAPackageWithItsDependency) {
  if (!enabled()) GTEST_SKIP() << "changes the package database: runs in CI or with VELTRANE_REAL_APT=1";
  if (::geteuid() != 0) GTEST_SKIP() << "apt-get needs root";
  std::random_device rd;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000);
  const std::string a = "veltrane-test-a-" + tag;
  const std::string b = "veltrane-test-b-" + tag;
  Purge purge({a, b});
  TempDir work;
  const fs::path deb_b = build_deb(work.path(), b, "");
  const fs::path deb_a = build_deb(work.path(), a, b);

  HelperProc h;
  ASSERT_TRUE(h.started());
  ASSERT_EQ(h.line(), R"({"ready":true})");

  // A alone: its dependency is nowhere to be found.
  h.send(R"({"ops":[{"op":"apt","debs":[)" + json(deb_a.string()).dump() + "]}]}\n");
  std::string reply;
  for (;;) {
    auto got = h.line(std::chrono::seconds(120));
    ASSERT_TRUE(got);
    if (got->find("\"progress\"") == std::string::npos) {
      reply = *got;
      break;
    }
  }
  const json failed = json::parse(reply);
  EXPECT_EQ(failed.at("ok"), false);
  EXPECT_EQ(failed.at("error").get<std::string>().rfind("apt-get exited with 100: ", 0), 0u) << reply;
  EXPECT_FALSE(installed(a));

  // A and B together.
  h.send(R"({"ops":[{"op":"apt","debs":[)" + json(deb_a.string()).dump() + "," +
         json(deb_b.string()).dump() + "]}]}\n");
  std::vector<json> progress;
  for (;;) {
    auto got = h.line(std::chrono::seconds(120));
    ASSERT_TRUE(got);
    const json line = json::parse(*got);
    if (!line.contains("progress")) {
      EXPECT_EQ(line, (json{{"ok", true}})) << *got;
      break;
    }
    progress.push_back(line);
  }
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(b));
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) {
    ASSERT_TRUE(p.at("progress").is_number());
    EXPECT_GE(p.at("progress").get<double>(), 0.0);
    EXPECT_LE(p.at("progress").get<double>(), 100.0);
    EXPECT_TRUE(p.at("text").is_string());
  }
  EXPECT_GT(progress.back().at("progress").get<double>(), 50.0);
  h.close_input();
  EXPECT_EQ(h.wait(), 0);

  // Again through the engine's own path, from a relative cache folder: the
  // client starts the built installer as its helper (directly, as root) and
  // every path reaches apt-get absolute.
  run({"dpkg", "--purge", a, b});
  ASSERT_FALSE(installed(a));
  veltrane::installer::testing::ScopedEnv env;
  env.set("APPIMAGE", kInstaller);
  const fs::path cwd = fs::current_path();
  fs::current_path(work.path());
  veltrane::installer::InstallCtx ctx;
  veltrane::installer::JobProgress jp;
  jp.total.store(2000);
  auto done = veltrane::installer::install::apt_install(
      {fs::path(a + ".deb"), fs::path(".") / (b + ".deb")}, ctx, &jp);
  fs::current_path(cwd);
  veltrane::installer::elevated::drop_helper();
  EXPECT_TRUE(done) << (done ? "" : done.error());
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(b));
  EXPECT_GT(jp.verified.load(), 1000u);
}

// ------------------------------------------------------------------ Ctrl-C

namespace {

std::string status_of(const std::string& name) {
  auto out = run({"dpkg-query", "-W", "-f=${Status}", name});
  return out.status.success() ? out.out : "";
}

// The parent of `pid`, or 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

std::vector<std::string> cmdline_of(pid_t pid) {
  const std::string raw = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto nul = raw.find('\0', start);
    out.push_back(raw.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return out;
}

// A descriptor that turns readable when process `pid` ends.
veltrane::UniqueFd watch_process(pid_t pid) {
  return veltrane::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}
bool ended_within(const veltrane::UniqueFd& watch, std::chrono::milliseconds limit) {
  pollfd p{watch.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

bool appears_within(const fs::path& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string sha256_of_file(const fs::path& file) {
  veltrane::installer::JobProgress progress;
  auto digest = veltrane::installer::fetch::hash_file(file, progress);
  return digest ? *digest : std::string();
}

}  // namespace

// A Ctrl-C on the installer's terminal while the package manager configures
// a package stops the installer at once, but not the transaction: the helper
// lets apt-get and dpkg finish and then exits, the package is installed, and
// a second run goes through (no "dpkg was interrupted"). The terminal is a
// pseudo-terminal (script from util-linux); the package's post-installation
// script holds the transaction until the test lets it go.
TEST(RealApt, CtrlCDuringATransactionStopsTheInstallerAndLetsTheTransactionFinish) {
  if (!enabled()) GTEST_SKIP() << "changes the package database: runs in CI or with VELTRANE_REAL_APT=1";
  if (::geteuid() != 0) GTEST_SKIP() << "apt-get needs root";
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  const fs::path system_state = "/var/lib/veltrane";
  const auto system_before = listing(system_state);

  std::random_device rd;
  const std::string name = "veltrane-test-slow-" + std::to_string(::getpid()) + "-" +
                           std::to_string(rd() % 100000);
  TempDir work;
  const fs::path started = work / "postinst-started";
  const fs::path release = work / "postinst-release";
  Purge purge({name});
  struct Release {
    fs::path file;
    std::string package;
    // Whatever happened, the script is let go and the package configured,
    // so that it can be purged and the machine's package database is whole.
    ~Release() {
      write_text(file, "");
      if (status_of(package) != "install ok installed") run({"dpkg", "--configure", package});
    }
  } let_go{release, name};

  // The script writes its process id, then waits (two minutes at most).
  const fs::path deb = build_deb(
      work.path(), name, "",
      "#!/bin/sh\n"
      "echo $$ > '" + started.string() + ".tmp' && mv '" + started.string() + ".tmp' '" +
          started.string() + "'\n"
      "i=0\n"
      "while [ ! -e '" + release.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
      "exit 0\n");
  ASSERT_TRUE(fs::exists(deb));
  const std::string deb_bytes = read_text(deb);

  // A loopback feed whose live manifest has one required component: the
  // package.
  RouteServer feed;
  const fs::path box = work / "sandbox";
  fs::create_directories(box / "home");
  const json manifest = test_feed_manifest({
      .release = "ctrl-c.1",
      .edition = "Test Edition",
      .remote_timeout_ms = 5000,
      .models = box / "models",
      .components = json::array({{{"id", "runtime"},
                                  {"name", "Slow package"},
                                  {"required", true},
                                  {"artifacts", json::array({{{"file", name + ".deb"},
                                                              {"size", deb_bytes.size()},
                                                              {"sha256", sha256_of_file(deb)},
                                                              {"method", "deb"},
                                                              {"label", name}}})}}}),
  });
  feed.route("/DGX/manifest.json", {200, manifest.dump(), "application/json", 0});
  feed.route("/DGX/" + name + ".deb", {200, deb_bytes, "application/octet-stream", 0});

  auto installer = [&](std::vector<std::string> argv) {
    process::SpawnOptions o;
    o.argv = std::move(argv);
    o.env_set = {{"VELTRANE_SANDBOX", box.string()},
                 {"VELTRANE_INSTALLERS_URL", feed.base() + "/"},
                 {"HOME", (box / "home").string()},
                 {"SHELL", "/bin/sh"},
                 {"TERM", "xterm"}};
    o.env_unset = {"VELTRANE_OFFLINE", "APPIMAGE",  "DISPLAY",   "WAYLAND_DISPLAY",
                   "SUDO_USER",        "SUDO_UID",  "PKEXEC_UID"};
    o.group = process::Group::Own;
    return o;
  };

  // The installer in a terminal; its helper starts directly, as root.
  auto o = installer({"/usr/bin/script", "-qfec", "'" + kInstaller + "' --headless --yes", "/dev/null"});
  o.stdin_mode = process::Stdin::Pipe;
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  auto terminal = process::spawn(o);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  std::string screen;
  std::thread drain([&screen, fd = terminal->stdout_fd().get()] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<std::size_t>(n));
  });
  struct Join {
    std::thread& t;
    process::Child& c;
    ~Join() {
      c.kill_and_reap();
      if (t.joinable()) t.join();
    }
  } join{drain, *terminal};
  const veltrane::UniqueFd terminal_ended = watch_process(terminal->pid());
  ASSERT_TRUE(terminal_ended.valid());

  ASSERT_TRUE(appears_within(started, std::chrono::seconds(120))) << "the package was never configured";
  EXPECT_EQ(status_of(name), "install ok half-configured");
  // The helper: the first of the script's ancestors that is the installer.
  pid_t helper = 0;
  for (pid_t p = std::stoi(read_text(started)); p > 1 && helper == 0; p = parent_of(p)) {
    const auto cmd = cmdline_of(p);
    if (cmd.size() == 2 && cmd[0] == kInstaller && cmd[1] == "--elevated-serve") helper = p;
  }
  ASSERT_GT(helper, 0) << "no helper among the script's ancestors";
  const veltrane::UniqueFd helper_ended = watch_process(helper);
  ASSERT_TRUE(helper_ended.valid());

  // Ctrl-C: the installer stops at once, with the script still waiting.
  (void)process::write_all(terminal->stdin_fd().get(), "\x03");
  EXPECT_TRUE(ended_within(terminal_ended, std::chrono::seconds(60))) << "the installer went on";
  EXPECT_FALSE(fs::exists(release));
  EXPECT_FALSE(ended_within(helper_ended, std::chrono::milliseconds(0)))
      << "the helper ended with the installer";

  // Let go, the transaction ends and so does the helper.
  write_text(release, "");
  EXPECT_TRUE(ended_within(helper_ended, std::chrono::seconds(120))) << "the helper stayed";
  EXPECT_EQ(status_of(name), "install ok installed");
  terminal->kill_and_reap();
  if (drain.joinable()) drain.join();

  // A second run finds nothing left half-done.
  auto again = process::run(installer({kInstaller, "--headless", "--yes"}), std::chrono::seconds(120));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status.code, 0) << again->out << again->err << "\nfirst run:\n" << screen;
  EXPECT_EQ(status_of(name), "install ok installed");
  EXPECT_EQ(listing(system_state), system_before);
}
