// The administrator paths as they run for an ordinary operator: a driver
// program runs as the unprivileged user "nobody" (setpriv) and the real
// client starts the real installer as its helper through a sudo stand-in
// installed setuid root, so elevation really crosses users. Everything lives
// in a folder under /tmp that the user can reach; the test needs root and a
// mount that honours setuid bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper_support.hpp"
#include "test_env.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/sealed.hpp"

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace process = veltrane::process;

namespace {

constexpr uid_t kUnprivNobody = 65534;

struct Owner {
  uid_t uid = 0;
  unsigned mode = 0;
};
Owner owner_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
}

void install_file(const fs::path& from, const fs::path& to, mode_t mode) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ::chown(to.c_str(), 0, 0);
  ::chmod(to.c_str(), mode);
}

}  // namespace

TEST(HelperUnprivileged, StoreKeysAndPlaceCrossUsersThroughOneHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to install the setuid sudo stand-in";
  char base_template[] = "/tmp/veltrane-unpriv-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const fs::path base(base_template);
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{base};
  ::chmod(base.c_str(), 0755);
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(base.c_str(), &vfs), 0);
  if (vfs.f_flag & ST_NOSUID) {
    GTEST_SKIP() << base << " is on a mount with nosuid: the setuid sudo stand-in cannot work there";
  }

  const fs::path bin = base / "bin";
  fs::create_directories(bin);
  ::chmod(bin.c_str(), 0755);
  install_file(SETUID_SUDO, bin / "sudo", 04755);
  install_file(kInstaller, bin / "veltrane-platform-installer", 0755);
  install_file(UNPRIV_DRIVER, bin / "driver", 0755);
  write_text(bin / "systemctl", "#!/bin/sh\necho \"systemctl uid=$(id -u) $*\" >> " +
                                    (base / "systemctl.log").string() + "\n");
  ::chmod((bin / "systemctl").c_str(), 0755);

  // Root-owned destinations, and the operator's own files.
  for (const char* dir : {"models", "var/lib/veltrane", "opt/veltrane"}) {
    fs::create_directories(base / dir);
  }
  for (const fs::path& p : {base / "models", base / "var", base / "var/lib",
                            base / "var/lib/veltrane", base / "opt", base / "opt/veltrane"}) {
    ::chmod(p.c_str(), 0755);
  }
  fs::create_directories(base / "home");
  write_text(base / "home/model.gguf", "weights");
  write_text(base / "home/tool.conf", "conf");
  for (const fs::path& p : {base / "home", base / "home/model.gguf", base / "home/tool.conf"}) {
    ::chown(p.c_str(), kUnprivNobody, 65534);
  }

  process::SpawnOptions o;
  o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
            (bin / "driver").string(), (base / "home/model.gguf").string(),
            (base / "models").string(), (base / "var/lib/veltrane").string(),
            (base / "home/tool.conf").string(), (base / "opt/veltrane/tool.conf").string()};
  o.env_set = {{"PATH", bin.string() + ":/usr/bin:/bin"},
               {"APPIMAGE", (bin / "veltrane-platform-installer").string()},
               {"HOME", (base / "home").string()},
               {"STANDIN_SUDO_LOG", (base / "sudo.log").string()}};
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "SUDO_USER", "PKEXEC_UID"};
  o.cwd = base / "home";
  auto ran = process::run(o, std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->out << ran->err;

  // The store fell back to the helper's place: the file belongs to the
  // invoking user (SUDO_USER), mode 0644.
  EXPECT_NE(ran->out.find("store: Ready\n"), std::string::npos) << ran->out << ran->err;
  EXPECT_EQ(read_text(base / "models/model.gguf"), "weights");
  EXPECT_EQ(owner_of(base / "models/model.gguf").uid, kUnprivNobody);
  EXPECT_EQ(owner_of(base / "models/model.gguf").mode, 0644u);

  // The root-owned key store was written by the helper, then the daemon's
  // restart ran through it as root.
  const fs::path store = base / "var/lib/veltrane";
  EXPECT_NE(ran->out.find("keys: 1 key(s) sealed into " + store.string() + "\n"), std::string::npos)
      << ran->out << ran->err;
  EXPECT_EQ(ran->out.find("keys: \u26a0"), std::string::npos) << ran->out;
  for (const char* file : {"keys.json", "secret.key"}) {
    EXPECT_EQ(owner_of(store / file).uid, 0u) << file;
    EXPECT_EQ(owner_of(store / file).mode, 0600u) << file;
  }
  const std::string raw_key = read_text(store / "secret.key");
  ASSERT_EQ(raw_key.size(), 32u);
  veltrane::sealed::Key key{};
  std::copy(raw_key.begin(), raw_key.end(), key.begin());
  const json doc = json::parse(read_text(store / "keys.json"));
  auto plain = veltrane::sealed::open(key, doc.at("openai").get<std::string>().substr(8));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "sk-unpriv");
  EXPECT_EQ(read_text(base / "systemctl.log"), "systemctl uid=0 restart veltraned\n");

  // place with no owner: the invoking user's, mode 0644.
  EXPECT_NE(ran->out.find("place: ok\n"), std::string::npos) << ran->out;
  EXPECT_EQ(owner_of(base / "opt/veltrane/tool.conf").uid, kUnprivNobody);
  EXPECT_EQ(owner_of(base / "opt/veltrane/tool.conf").mode, 0644u);

  // One helper, started once through sudo by the unprivileged user.
  const std::string sudo_log = read_text(base / "sudo.log");
  EXPECT_EQ(sudo_log, "sudo uid=65534 /usr/bin/env APPIMAGE_EXTRACT_AND_RUN=1 " +
                          (bin / "veltrane-platform-installer").string() + " --elevated-serve\n");
  // The key never reached an output.
  EXPECT_EQ(ran->out.find("sk-unpriv"), std::string::npos);
  EXPECT_EQ(ran->err.find("sk-unpriv"), std::string::npos);
}
