#include "veltrane/installer/machine/probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_env.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

const fs::path kFixtures = fs::path(VELTRANE_TEST_FIXTURES) / "installer" / "probe";

std::string fixture(const char* name) { return testing::read_text(kFixtures / name); }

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

  EXPECT_EQ(probe::parse_meminfo_total(fixture("meminfo-gb10")), 125514716ull * 1024);
  EXPECT_EQ(probe::parse_meminfo_total("MemFree: 1 kB\n"), 0u);

  EXPECT_EQ(probe::os_version(fixture("os-release-ubuntu"), fixture("lsb-release")),
            "Linux 24.04 Ubuntu");
  // Debian unstable has no VERSION_ID: that value alone comes from lsb-release.
  EXPECT_EQ(probe::os_version(fixture("os-release-sid"), fixture("lsb-release")),
            "Linux 22.04 Debian GNU/Linux");
  EXPECT_EQ(probe::os_version("", ""), "Linux  ");
}

TEST(Probe, MountList) {
  const auto mounts = probe::parse_mounts(fixture("mounts"));
  std::vector<std::string> points;
  for (const auto& m : mounts) points.push_back(m.mount_point);
  // Pseudo, memory, network, read-only image and /run mounts are left out.
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot/efi", "/home", "/run/media/ann/USB Stick",
                                              "/mnt/back\\slash\ttab\nnl"}));
  EXPECT_EQ(mounts.front(), (probe::Mount{"/dev/nvme0n1p2", "/", "ext4"}));
}

TEST(Probe, DiskMatchIsTheLongestPlainPrefix) {
  const std::vector<probe::MountSpace> mounts{
      {"/", 1999999999999, 812345678901},
      {"/home", 1000000000000, 500000000000},
      {"/HOME", 7000000000, 7000000000},  // same length as /home once lowered: first wins
      {"/mnt/data", 4000000000000, 100000000},
  };
  struct Row {
    std::string key;
    probe::DiskSpace want;
  };
  const Row rows[] = {
      {"/home/ann/models", {500.0, 1000.0}},
      {"/home2/ann", {500.0, 1000.0}},  // a plain text prefix, not a folder boundary
      {"/var/lib/veltrane/models", {812.3, 2000.0}},
      {"/mnt/data/m", {0.1, 4000.0}},
      {"relative/path", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(probe::disk_for_key(row.key, mounts), row.want);
  }
  EXPECT_EQ(probe::disk_for_key("/x", {}), probe::DiskSpace{});
}

TEST(Probe, DiskForAFolderThatDoesNotExistYet) {
  TempDir tmp;
  testing::write_text(tmp / "mounts", "/dev/root / ext4 rw 0 0\n");
  const auto existing = probe::disk_for_path(tmp.path(), tmp / "mounts");
  ASSERT_TRUE(existing.total_gb.has_value());
  const auto missing = probe::disk_for_path(tmp / "not/yet/models", tmp / "mounts");
  EXPECT_EQ(missing.total_gb, existing.total_gb);
  EXPECT_TRUE(missing.free_gb.has_value());

  // A path on a tmpfs is measured on the next listed mount ("/" here).
  testing::write_text(tmp / "mounts2",
                      "/dev/root / ext4 rw 0 0\ntmpfs " + tmp.str() + " tmpfs rw 0 0\n");
  EXPECT_EQ(probe::disk_for_path(tmp.path(), tmp / "mounts2").total_gb, existing.total_gb);
  testing::write_text(tmp / "mounts3", "tmpfs " + tmp.str() + " tmpfs rw 0 0\n");
  EXPECT_EQ(probe::disk_for_path(tmp.path(), tmp / "mounts3"), probe::DiskSpace{});
  EXPECT_EQ(probe::disk_for_path(tmp.path(), tmp / "no-such-file"), probe::DiskSpace{});
}

// The probe with fixture files and a stand-in nvidia-smi first on PATH.
class ProbeMachine : public ::testing::Test {
 protected:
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

  void SetUp() override { testing::write_text(tmp_ / "mounts", "/dev/root / ext4 rw 0 0\n"); }

  TempDir tmp_;
  ScopedEnv env_;
};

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
