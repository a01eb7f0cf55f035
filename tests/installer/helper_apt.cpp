// The real apt-get through the real helper, with two tiny packages built
// here by dpkg-deb (A depends on B; names unique to the run). It changes the
// machine's package database, so it runs only in CI (CI set) or when asked
// (VELTRANE_REAL_APT=1), as root, and both packages are purged afterwards,
// also when the test fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "helper_support.hpp"
#include "test_env.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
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

// Builds an empty package `name` (depending on `depends` when given).
fs::path build_deb(const fs::path& work, const std::string& name, const std::string& depends) {
  const fs::path root = work / name;
  fs::create_directories(root / "DEBIAN");
  std::string control = "Package: " + name +
                        "\nVersion: 1.0\nArchitecture: all\nMaintainer: Veltrane tests "
                        "<tests@localhost>\nDescription: installer test package\n";
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  write_text(root / "DEBIAN/control", control);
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
