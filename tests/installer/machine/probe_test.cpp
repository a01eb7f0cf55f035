#include "veltrane/installer/machine/probe.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "test_env.hpp"

namespace veltrane::installer {
namespace probe {
// Defined in namespace probe so googletest finds it by argument lookup and prints failed DiskSpace
// comparisons readably, with "none" for an empty value.
void PrintTo(const DiskSpace& space, std::ostream* out) {
  auto one = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("none"); };
  *out << "{free " << one(space.free_gb) << ", total " << one(space.total_gb) << "}";
}
}  // namespace probe
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

const fs::path kFixtures = fs::path(VELTRANE_TEST_FIXTURES) / "installer" / "probe";

std::string fixture(const char* name) { return testing::read_text(kFixtures / name); }

// Halves round away from zero: 0.25 gives 0.3 and -0.25 gives -0.3. 16776126464 / 2^30 = 15.62…
// gives 15.6.
TEST(Probe, RoundingToOneDecimal) {
  struct Row {
    double in;
    double want;
  };
  const Row rows[] = {
      {16776126464.0 / 1073741824.0, 15.6},  // 16 GiB minus a little
      {17179869184.0 / 1073741824.0, 16.0},  // exactly 2^34 bytes
      {1999999999999.0 / 1e9, 2000.0},
      {812345678901.0 / 1e9, 812.3},
      {0.25, 0.3},  // halves away from zero
      {-0.25, -0.3},
      {0.0, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_DOUBLE_EQ(probe::round1(row.in), row.want);
  }
}

// The name is the trimmed text before the first comma. The trimmed field after it is MiB, divided
// by 1024 and rounded: 24564 gives 24.0, 6138 gives 6.0. A field that is "[N/A]", empty or missing
// gives no memory, and later fields are ignored.
TEST(Probe, NvidiaLines) {
  struct Row {
    std::string line;
    std::string name;
    std::optional<double> vram;
  };
  const Row rows[] = {
      {"NVIDIA GB10, [N/A]", "NVIDIA GB10", std::nullopt},
      {"NVIDIA GeForce RTX 4090, 24564", "NVIDIA GeForce RTX 4090", 24.0},
      {"  NVIDIA RTX A2000 , 6138 ", "NVIDIA RTX A2000", 6.0},
      {"Tesla T4,15360,extra", "Tesla T4", 15.0},
      {"Only A Name", "Only A Name", std::nullopt},
      {"Empty Memory,", "Empty Memory", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const Gpu gpu = probe::parse_nvidia_line(row.line);
    EXPECT_EQ(gpu.name, row.name);
    EXPECT_EQ(gpu.vram_gb, row.vram);
  }
}

// Each line is name|bytes, divided by 2^30 and rounded: 4177526784 gives 3.9. A value of 0, an
// empty value or 4293918720 gives no memory. A line with no bar, a blank name, or the basic or
// remote display adapter gives no GPU.
TEST(Probe, WindowsVideoControllerLines) {
  struct Row {
    std::string line;
    std::optional<Gpu> want;
  };
  const Row rows[] = {
      {"NVIDIA GeForce RTX 3060|4293918720", Gpu{"NVIDIA GeForce RTX 3060", std::nullopt}},
      {"AMD Radeon RX 580|4177526784", Gpu{"AMD Radeon RX 580", 3.9}},
      {"Intel(R) UHD Graphics 630 | 1073741824 ", Gpu{"Intel(R) UHD Graphics 630", 1.0}},
      {"Intel Arc|0", Gpu{"Intel Arc", std::nullopt}},
      {"Intel Arc|", Gpu{"Intel Arc", std::nullopt}},
      {"Microsoft Basic Display Adapter|0", std::nullopt},
      {"Microsoft Remote Display Adapter|0", std::nullopt},
      {" |1024", std::nullopt},
      {"no bar here", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(probe::parse_video_controller_line(row.line), row.want);
  }
}

// The digits after "Apple M" give the generation. No digits, another brand, or a number too large
// gives none.
TEST(Probe, AppleGenerations) {
  struct Row {
    std::string brand;
    std::optional<std::uint32_t> gen;
  };
  const Row rows[] = {
      {"Apple M2", 2},
      {"Apple M5 Max", 5},
      {"Apple M10 Ultra", 10},
      {"Apple Mx", std::nullopt},
      {"Intel(R) Core(TM) i9", std::nullopt},
      {"Apple M99999999999", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.brand);
    EXPECT_EQ(probe::apple_generation(row.brand), row.gen);
  }
}

TEST(Probe, SystemFilesFromFixtures) {
  const auto gb10 = probe::parse_cpuinfo(fixture("cpuinfo-gb10"));
  EXPECT_EQ(gb10.brand, "Cortex-X925");
  EXPECT_EQ(gb10.count, 4u);
  const auto x86 = probe::parse_cpuinfo(fixture("cpuinfo-x86"));
  EXPECT_EQ(x86.brand, "13th Gen Intel(R) Core(TM) i7-13700K");
  EXPECT_EQ(x86.count, 3u);
  const auto none = probe::parse_cpuinfo("");
  EXPECT_EQ(none.brand, "");
  EXPECT_EQ(none.count, 0u);

  // MemTotal is given in kB and returned in bytes. A text without MemTotal gives 0.
  EXPECT_EQ(probe::parse_meminfo_total(fixture("meminfo-gb10")), 125514716ull * 1024);
  EXPECT_EQ(probe::parse_meminfo_total("MemFree: 1 kB\n"), 0u);

  EXPECT_EQ(probe::os_version(fixture("os-release-ubuntu"), fixture("lsb-release")),
            "Linux 24.04 Ubuntu");
  // Debian unstable has no VERSION_ID: that value alone comes from lsb-release.
  EXPECT_EQ(probe::os_version(fixture("os-release-sid"), fixture("lsb-release")),
            "Linux 22.04 Debian GNU/Linux");
  // With both files empty, the parts of "Linux <version> <name>" stay empty and the two spaces
  // remain.
  EXPECT_EQ(probe::os_version("", ""), "Linux  ");
}

// Every mount line is kept, whatever the file system type. Octal escapes in mount points are
// decoded, and a line with too few fields is dropped.
TEST(Probe, MountListKeepsEveryFileSystem) {
  const auto mounts = probe::parse_mounts(fixture("mounts"));
  std::vector<std::string> points;
  for (const auto& m : mounts) points.push_back(m.mount_point);
  // Whatever its kind, a mounted file system can hold the models folder:
  // memory, network and read-only ones are listed too; escapes are decoded.
  EXPECT_EQ(points, (std::vector<std::string>{
                        "/sys", "/proc", "/dev", "/run", "/", "/dev/shm", "/sys/fs/cgroup", "/boot/efi",
                        "/home", "/tmp", "/snap/core22/1380", "/run/media/ann/USB Stick", "/run/user/1000/gvfs",
                        "/mnt/nfs", "/var/lib/nfs/rpc_pipefs", "/mnt/cifs", "/mnt/back\\slash\ttab\nnl",
                        "/media/cdrom"}));
  EXPECT_EQ(mounts[4], (probe::Mount{"/dev/nvme0n1p2", "/", "ext4"}));
  EXPECT_EQ(mounts[13], (probe::Mount{"server:/export", "/mnt/nfs", "nfs4"}));
  EXPECT_TRUE(probe::parse_mounts("short line\n\n").empty());
}

// Which mount of a mount table holds a path: every mount gets its own size
// (n GB for the n-th line), so the answer names the mount that was taken.
TEST(Probe, DiskIsThatOfTheMountHoldingThePath) {
  const std::string machine = testing::read_text(kFixtures / "mounts");
  const std::string sandbox =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/loop7 /srv/sandbox/mod ext4 rw 0 0\n";
  const std::string nested =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /srv ext4 rw 0 0\n"
      "/dev/sdc1 /srv/a xfs rw 0 0\n"
      "tmpfs /srv/a/b tmpfs rw,size=6144k 0 0\n";
  const std::string cased =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /Data ext4 rw 0 0\n"
      "/dev/sdc1 /data2 ext4 rw 0 0\n";
  const std::string runtime =
      "/dev/sda1 / ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040Stick vfat rw 0 0\n";
  const struct {
    const char* what;
    const std::string& table;
    std::string path;
    std::optional<std::string> want;  // the mount point that holds it
  } kCases[] = {
      {"a sibling that starts like a mount", sandbox, "/srv/sandbox/models", "/"},
      {"a folder below the mount", sandbox, "/srv/sandbox/mod/x", "/srv/sandbox/mod"},
      {"the mount point itself", sandbox, "/srv/sandbox/mod", "/srv/sandbox/mod"},
      {"/home2 is not below /home", machine, "/home2/ann", "/"},
      {"/home/ann is", machine, "/home/ann/models", "/home"},
      {"a tmpfs", machine, "/tmp/models", "/tmp"},
      {"/dev/shm", machine, "/dev/shm/m", "/dev/shm"},
      {"NFS", machine, "/mnt/nfs/models", "/mnt/nfs"},
      {"CIFS", machine, "/mnt/cifs/models", "/mnt/cifs"},
      {"a read-only image", machine, "/snap/core22/1380/usr", "/snap/core22/1380"},
      {"below /run", machine, "/run/user/1000/gvfs/x", "/run/user/1000/gvfs"},
      {"an escaped mount point", machine, "/mnt/back\\slash\ttab\nnl/m", "/mnt/back\\slash\ttab\nnl"},
      {"upper case is not lower case", cased, "/data/models", "/"},
      {"the mount's own case", cased, "/Data/models", "/Data"},
      {"lower case is not upper case", cased, "/DATA2/models", "/"},
      {"a prefix of the mount's name", cased, "/dat", "/"},
      {"nested: the deepest", nested, "/srv/a/b/c", "/srv/a/b"},
      {"nested: a sibling of the deepest", nested, "/srv/a/bc", "/srv/a"},
      {"nested: the middle", nested, "/srv/x", "/srv"},
      {"a user's runtime folder", runtime, "/run/user/1000/models", "/run/user/1000"},
      {"beside it", runtime, "/run/user/10001/models", "/run"},
      {"a blank in the mount point", runtime, "/media/ann/USB Stick/models", "/media/ann/USB Stick"},
      {"the part before the blank", runtime, "/media/ann/USB", "/"},
      {"a relative path", machine, "relative/path", std::nullopt},
      {"an empty path", machine, "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto mounts = probe::parse_mounts(c.table);
    std::vector<probe::MountSpace> spaces;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
      spaces.push_back({mounts[i].mount_point, (i + 1) * 1000000000ull, (i + 1) * 100000000ull});
    }
    probe::DiskSpace want;
    if (c.want) {
      std::size_t at = 0;
      while (at < mounts.size() && mounts[at].mount_point != *c.want) ++at;
      if (at == mounts.size()) {
        ADD_FAILURE() << *c.want << " is not listed";
        continue;
      }
      // Free comes first in DiskSpace: position 2 gives {0.3, 3.0}.
      want = {probe::round1(static_cast<double>(at + 1) / 10.0), static_cast<double>(at + 1)};
    }
    EXPECT_EQ(probe::disk_for_key(c.path, spaces), want) << c.path;
  }
  // With no mounts listed, nothing is known.
  EXPECT_EQ(probe::disk_for_key("/x", {}), probe::DiskSpace{});
}

TEST(Probe, DiskForAFolderThatDoesNotExistYet) {
  TempDir tmp;
  testing::write_text(tmp / "mounts", "/dev/root / ext4 rw 0 0\n");
  // The mounts file is passed explicitly, so only the single root line is considered.
  const auto existing = probe::disk_for_path(tmp.path(), tmp / "mounts");
  ASSERT_TRUE(existing.total_gb.has_value());
  // A folder that does not exist yet is measured through the existing folder above it, so its
  // total matches the scratch folder's.
  const auto missing = probe::disk_for_path(tmp / "not/yet/models", tmp / "mounts");
  EXPECT_EQ(missing.total_gb, existing.total_gb);
  EXPECT_TRUE(missing.free_gb.has_value());

  // A listed tmpfs is measured like any other file system.
  testing::write_text(tmp / "mounts2", "tmpfs " + tmp.str() + " tmpfs rw 0 0\n");
  EXPECT_EQ(probe::disk_for_path(tmp / "models", tmp / "mounts2").total_gb, existing.total_gb);
  // No listed mount holds the path: nothing is known.
  testing::write_text(tmp / "mounts3", "tmpfs " + tmp.str() + "-other tmpfs rw 0 0\n");
  EXPECT_EQ(probe::disk_for_path(tmp.path(), tmp / "mounts3"), probe::DiskSpace{});
  EXPECT_EQ(probe::disk_for_path(tmp.path(), tmp / "no-such-file"), probe::DiskSpace{});
  EXPECT_EQ(probe::disk_for_path("", tmp / "mounts"), probe::DiskSpace{});
}

// A real tmpfs, mounted in a private mount namespace of this test's own
// process (root only; each test runs in a process of its own), below a
// second one: the figures are those of the file system that holds the
// folder, read from the kernel's own mount table.
TEST(ProbeTmpfs, MeasuresTheFileSystemThatHoldsTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Private mounts made next are not seen by other processes.
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  // Marking every mount private recursively keeps the tmpfs mounts from propagating out of this
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
  }
  TempDir tmp;
  const fs::path root = tmp / "sandbox";
  fs::create_directories(root);
  // Undone when the test ends, also early, so that its scratch folder can go.
  std::vector<fs::path> points;
  // Detaches in reverse order, the inner mount first. It is declared after tmp, so it runs before
  // the scratch folder is removed, including on skip or failed ASSERT.
  struct Unmount {
    std::vector<fs::path>& points;
    ~Unmount() {
      for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount{points};
  if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NODEV, "mode=0755,size=1g") != 0) {
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  }
  points.push_back(root);
  fs::create_directories(root / "mod");
  ASSERT_EQ(::mount("tmpfs", (root / "mod").c_str(), "tmpfs", MS_NODEV, "mode=0755,size=260m"), 0)
      << std::strerror(errno);
  points.push_back(root / "mod");
  fs::create_directories(root / "models");

  // 1 GiB is 1.07 GB, which rounds to 1.1; 260 MiB is 272629760 bytes, which rounds to 0.3. Free
  // equals total because both file systems are empty.
  const probe::DiskSpace big{1.1, 1.1};    // 1 GiB, empty
  const probe::DiskSpace small{0.3, 0.3};  // 260 MiB, empty
  EXPECT_EQ(probe::disk_for_path(root / "models"), big);
  EXPECT_EQ(probe::disk_for_path(root / "models" / "not" / "yet"), big);
  EXPECT_EQ(probe::disk_for_path(root / "mod"), small);
  EXPECT_EQ(probe::disk_for_path(root / "mod" / "models"), small);
  // Through a link, the folder it leads to.
  fs::create_directory_symlink(root / "mod", root / "models" / "link");
  // The link is followed, so the path is measured on the inner mount it leads to.
  EXPECT_EQ(probe::disk_for_path(root / "models" / "link" / "x"), small);
}

// The probe with fixture files and a stand-in nvidia-smi first on PATH.
class ProbeMachine : public ::testing::Test {
 protected:
  // Fixture files, a mounts file in the scratch folder, and a dgx-release path that does not
  // exist.
  probe::ProbeSources sources() const {
    probe::ProbeSources s;
    s.cpuinfo = kFixtures / "cpuinfo-gb10";
    s.meminfo = kFixtures / "meminfo-gb10";
    s.os_release = kFixtures / "os-release-ubuntu";
    s.lsb_release = kFixtures / "lsb-release";
    s.mounts = tmp_ / "mounts";
    s.dgx_release = tmp_ / "no-dgx-release";
    return s;
  }

  // Puts the named stand-in (or none) alone on PATH as `nvidia-smi`.
  void use_nvidia_smi(const char* standin) {
    const fs::path bin = tmp_ / "bin";
    fs::create_directories(bin);
    if (standin != nullptr) {
      fs::copy_file(kFixtures / "nvidia-smi" / standin, bin / "nvidia-smi",
                    fs::copy_options::overwrite_existing);
      fs::permissions(bin / "nvidia-smi",
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // The mounts file lists only the root, so the disk figures come from /.
  void SetUp() override { testing::write_text(tmp_ / "mounts", "/dev/root / ext4 rw 0 0\n"); }

  TempDir tmp_;
  ScopedEnv env_;
};

// 125514716 kB is 119.7 GB when divided by 2^30. The GB10 reports that same figure as its memory,
// and it is taken as DGX with no dgx-release file.
TEST_F(ProbeMachine, Gb10SharesSystemMemory) {
  use_nvidia_smi("gb10");
  const Profile p = probe::probe_machine(tmp_.str(), sources());
  EXPECT_EQ(p.os, "linux");
  EXPECT_EQ(p.os_version, "Linux 24.04 Ubuntu");
  EXPECT_EQ(p.arch, testing::expected_arch());
  EXPECT_EQ(p.cpu, "Cortex-X925");
  EXPECT_EQ(p.cores, 4u);
  EXPECT_DOUBLE_EQ(p.ram_gb, 119.7);
  ASSERT_EQ(p.gpus.size(), 1u);
  EXPECT_EQ(p.gpus[0].name, "NVIDIA GB10");
  EXPECT_EQ(p.gpus[0].vram_gb, 119.7);
  EXPECT_TRUE(p.is_dgx);
  EXPECT_TRUE(p.disk_free_gb.has_value());
  EXPECT_TRUE(p.disk_total_gb.has_value());
  EXPECT_EQ(p.apple_gen, std::nullopt);
  EXPECT_EQ(p.apple_chip, std::nullopt);
}

TEST_F(ProbeMachine, DiscreteCardsWithoutDgxRelease) {
  use_nvidia_smi("rtx4090");
  const Profile p = probe::probe_machine(tmp_.str(), sources());
  ASSERT_EQ(p.gpus.size(), 2u);
  EXPECT_EQ(p.gpus[0], (Gpu{"NVIDIA GeForce RTX 4090", 24.0}));
  EXPECT_EQ(p.gpus[1], (Gpu{"NVIDIA RTX A2000", 6.0}));
  EXPECT_FALSE(p.is_dgx);
}

// The dgx-release file alone marks the machine as DGX, even with no GPUs found.
TEST_F(ProbeMachine, DgxReleaseWithoutTheTool) {
  use_nvidia_smi(nullptr);
  auto s = sources();
  s.dgx_release = kFixtures / "dgx-release";
  const Profile p = probe::probe_machine(tmp_.str(), s);
  EXPECT_TRUE(p.gpus.empty());
  EXPECT_TRUE(p.is_dgx);
}

TEST_F(ProbeMachine, FailingOrHungToolGivesNoGpus) {
  for (const char* standin : {"fails", "hangs"}) {
    SCOPED_TRACE(standin);
    use_nvidia_smi(standin);
    const Profile p = probe::probe_machine(tmp_.str(), sources());
    EXPECT_TRUE(p.gpus.empty());
    EXPECT_FALSE(p.is_dgx);
  }
}

// Missing files give empty text, zero counts and no disk figures, instead of an error.
TEST_F(ProbeMachine, MissingFactsFallBackToEmpty) {
  use_nvidia_smi(nullptr);
  probe::ProbeSources s;
  s.cpuinfo = tmp_ / "none";
  s.meminfo = tmp_ / "none";
  s.os_release = tmp_ / "none";
  s.lsb_release = tmp_ / "none";
  s.mounts = tmp_ / "none";
  s.dgx_release = tmp_ / "none";
  const Profile p = probe::probe_machine(tmp_.str(), s);
  EXPECT_EQ(p.cpu, "");
  EXPECT_EQ(p.cores, 0u);
  EXPECT_EQ(p.ram_gb, 0.0);
  EXPECT_EQ(p.os_version, "Linux  ");
  EXPECT_EQ(p.disk_free_gb, std::nullopt);
  EXPECT_FALSE(p.is_dgx);
}

// Keys are camelCase and sorted. Missing values and an infinite memory figure become null, and
// 2000.0 keeps its decimal point.
TEST(Probe, ProfileJson) {
  Profile p;
  p.os = "linux";
  p.os_version = "Linux 24.04 Ubuntu";
  p.arch = "aarch64";
  p.hostname = "spark";
  p.cpu = "Cortex-X925";
  p.cores = 20;
  p.ram_gb = 119.7;
  p.gpus = {Gpu{"NVIDIA GB10", 119.7}, Gpu{"Odd", std::numeric_limits<double>::infinity()}};
  p.is_dgx = true;
  p.disk_free_gb = 812.3;
  p.disk_total_gb = 2000.0;
  EXPECT_EQ(dump_json(to_json(p)),
            R"({"appleChip":null,"appleGen":null,"arch":"aarch64","cores":20,"cpu":"Cortex-X925",)"
            R"("diskFreeGb":812.3,"diskTotalGb":2000.0,)"
            R"("gpus":[{"name":"NVIDIA GB10","vramGb":119.7},{"name":"Odd","vramGb":null}],)"
            R"("hostname":"spark","isDgx":true,"os":"linux","osVersion":"Linux 24.04 Ubuntu",)"
            R"("ramGb":119.7})");
  p.apple_gen = 2;
  p.apple_chip = "Apple M2";
  p.disk_free_gb.reset();
  const json j = to_json(p);
  EXPECT_EQ(j["appleGen"], 2);
  EXPECT_EQ(j["appleChip"], "Apple M2");
  EXPECT_TRUE(j["diskFreeGb"].is_null());
}

// The output is trimmed. A failing exit, a missing program or a timeout gives nullopt. The byte
// 0xFF from printf's \377 is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
TEST(Probe, RunCapture) {
  EXPECT_EQ(probe::run_capture("printf", {"  two words \\n\\n"}, std::chrono::seconds(5)),
            "two words");
  EXPECT_EQ(probe::run_capture("false", {}, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(probe::run_capture("no-such-program-here", {}, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(probe::run_capture("sleep", {"10"}, std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_EQ(probe::run_capture("printf", {"a\\377b"}, std::chrono::seconds(5)),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace veltrane::installer
