// The hardware profile and the GPU statistics query. The once-computed
// figures are checked each in a process of its own (hardware_probe), with
// fixture kernel trees and stand-in nvidia-smi programs.
#include "services/hardware.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"

namespace fs = std::filesystem;
namespace hw = veltrane::runtime::hardware;
namespace process = veltrane::process;
using namespace std::chrono_literals;

namespace {

// Creates any missing parent directories, then writes the text in binary mode; the stream lives
// only inside its own block, so the file is closed and flushed before chmod runs and before any
// process starts the script.
void hw_write(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << text; }
  // Mode 0755 lets the probe's shell run the script; data files keep the default mode.
  if (executable) ::chmod(p.c_str(), 0755);
}

// A stand-in nvidia-smi: its label and statistics lines, or a hang.
void stand_in(const fs::path& dir, const std::string& stats, int stats_exit = 0) {
  // The script answers "-L" with one label line and any "--query-gpu=..." call with the given
  // stats text, then exits with stats_exit; other arguments print nothing and exit 0. The stats
  // text is put inside single quotes in the script, so it must hold no single quote.
  hw_write(dir / "nvidia-smi",
           "#!/bin/sh\n"
           "case \"$1\" in\n"
           "  -L) echo 'GPU 0: NVIDIA GB10 (UUID: GPU-0f1e2d3c)';;\n"
           "  --query-gpu=*) printf '" + stats + "'; exit " + std::to_string(stats_exit) + ";;\n"
           "esac\n",
           true);
}

// Every call, label or statistics, sleeps for 60 s, so the result depends only on the caller's
// time-out ending the query.
void hanging_stand_in(const fs::path& dir) { hw_write(dir / "nvidia-smi", "#!/bin/sh\nexec /bin/sleep 60\n", true); }

// CPUs with the given sibling lists (one per CPU).
void cpus(const fs::path& sys, const std::vector<std::pair<std::string, std::string>>& core_and_siblings) {
  // Entry i becomes cpu<i>, and every CPU sits on package 0, so only core ids and sibling lists
  // tell cores apart.
  for (std::size_t i = 0; i < core_and_siblings.size(); ++i) {
    const fs::path topo = sys / "devices/system/cpu" / ("cpu" + std::to_string(i)) / "topology";
    hw_write(topo / "core_id", core_and_siblings[i].first + "\n");
    hw_write(topo / "physical_package_id", "0\n");
    // An empty sibling string leaves core_cpus_list out, so the count has to come from the
    // distinct core ids instead.
    if (!core_and_siblings[i].second.empty()) hw_write(topo / "core_cpus_list", core_and_siblings[i].second + "\n");
  }
}

void meminfo(const fs::path& proc, std::uint64_t total_mb, std::uint64_t avail_mb) {
  // Figures are written in kB (MB × 1024, e.g. 131072 MB → 134217728 kB); MemFree is 1 kB, so an
  // available figure equal to avail_mb shows that MemAvailable is the line that was read.
  hw_write(proc / "meminfo", "MemTotal:       " + std::to_string(total_mb * 1024) + " kB\nMemFree: 1 kB\nMemAvailable:   " +
                                 std::to_string(avail_mb * 1024) + " kB\n");
}

// Each test gets its own tree named by process id and test name, under VELTRANE_TEST_TMP or /tmp,
// and TearDown deletes it.
class HardwareProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    root_ = fs::path(base ? base : "/tmp") / ("hw-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // "empty" is a directory with no nvidia-smi, used as the bin directory or as PATH when no tool
    // should be found.
    fs::create_directories(root_ / "empty");
  }
  void TearDown() override { fs::remove_all(root_); }

  // profile is the probe's first output line parsed as ordered JSON; stats is the rest, trailing
  // newline included, which is why the expectations end in "\n".
  struct Run {
    veltrane::ordered_json profile;
    std::string stats;
  };
  // The probe always gets root_/sys and root_/proc as its kernel trees, even when the test wrote
  // nothing there, and PATH holds only path_dir, so nvidia-smi can be found in bin_dir or path_dir
  // and nowhere else.
  Run run(const fs::path& bin_dir, const fs::path& path_dir, int timeout_ms = 3000) {
    process::SpawnOptions o;
    o.argv = {HARDWARE_PROBE};
    o.env_set = {{"HW_SYS_ROOT", (root_ / "sys").string()},
                 {"HW_PROC_ROOT", (root_ / "proc").string()},
                 {"HW_BIN_DIR", bin_dir.string()},
                 {"HW_STATS_TIMEOUT_MS", std::to_string(timeout_ms)},
                 {"PATH", path_dir.string()}};
    // The 20 s bound covers the whole probe, so a hanging tool cannot stall the test run.
    auto out = process::run(o, 20s);
    // A failed run is recorded but not fatal; without output an empty Run comes back and later
    // expectations fail on its fields.
    EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error());
    Run r;
    if (!out) return r;
    const auto nl = out->out.find('\n');
    r.profile = veltrane::ordered_json::parse(out->out.substr(0, nl));
    r.stats = out->out.substr(nl + 1);
    return r;
  }

  fs::path root_;
};

}  // namespace

// Utilization is clamped to 0–100 (105 → 100, -3 → 0); only the first line counts, even when it
// ends in "\r\n"; spaces around the fields are allowed; a non-numeric field, a missing or empty
// second field, or empty output gives no result.
TEST(GpuStats, ParsesTheFirstLine) {
  const struct {
    const char* out;
    std::optional<std::pair<float, float>> want;
  } cases[] = {
      {"37, 52\n", std::pair{37.0f, 52.0f}},
      {"105, 60\n", std::pair{100.0f, 60.0f}},
      {"-3, 40\n", std::pair{0.0f, 40.0f}},
      {"[N/A], 40\n", std::nullopt},
      {"37\n", std::nullopt},
      {"12, 45\r\n80, 90\n", std::pair{12.0f, 45.0f}},
      {"", std::nullopt},
      {" 7.5 ,  33.25 ", std::pair{7.5f, 33.25f}},
      {"5, \n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto got = hw::parse_gpu_stats(c.out);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->utilization, c.want->first);
      EXPECT_EQ(got->temperature, c.want->second);
    }
  }
}

// The label and the source ("procfs+" plus the profile's third field) follow the profile passed
// in, while the backend is the second argument as given.
TEST(HardwareProfile, GpuMemoryFromTheAdmissionFormula) {
  using veltrane::core::platform::MemInfo;
  veltrane::core::hardware::gb10::UnifiedProfile gb10{"NVIDIA GB10", "cuda", "nvidia-unified", 131072};
  veltrane::core::hardware::gb10::UnifiedProfile none{"cpu", "cpu", "none", 0};
  auto p = hw::make_profile(MemInfo{131072, 120000}, "cuda", gb10, 20);
  // With 131072 MB of RAM, total VRAM is 112640 MB, and available VRAM is the same figure while
  // available RAM (120000) is larger.
  EXPECT_EQ(hw::to_json(p).dump(),
            R"({"total_ram_mb":131072,"available_ram_mb":120000,"total_vram_mb":112640,"available_vram_mb":112640,)"
            R"("gpu_utilization_percent":null,"gpu_label":"NVIDIA GB10","gpu_backend":"cuda","physical_cores":20,)"
            R"("source":"procfs+nvidia-unified"})");
  // When available RAM (50000) is below total VRAM (112640), available VRAM takes the RAM figure.
  EXPECT_EQ(hw::make_profile(MemInfo{131072, 50000}, "cuda", gb10, 20).available_vram_mb, 50000u);
  // On a 16000 MB machine both VRAM figures are 0.
  auto small = hw::make_profile(MemInfo{16000, 15000}, "cuda", gb10, 4);
  EXPECT_EQ(small.total_vram_mb, 0u);
  EXPECT_EQ(small.available_vram_mb, 0u);
  // The tool exists but its label query failed.
  auto unlabelled = hw::make_profile(MemInfo{131072, 120000}, "cuda", none, 4);
  EXPECT_EQ(unlabelled.gpu_label, "cpu");
  EXPECT_EQ(unlabelled.source, "procfs+none");
  // The VRAM figure follows the "cuda" backend even though the label fell back to "cpu".
  EXPECT_EQ(unlabelled.total_vram_mb, 112640u);
  // With the cpu backend the JSON holds null for both VRAM fields rather than 0; a MemInfo with no
  // available figure gives 0 available RAM.
  auto cpu = hw::make_profile(MemInfo{8192, std::nullopt}, "cpu", none, 4);
  EXPECT_EQ(hw::to_json(cpu)["total_vram_mb"], nullptr);
  EXPECT_EQ(hw::to_json(cpu)["available_vram_mb"], nullptr);
  EXPECT_EQ(cpu.available_ram_mb, 0u);
}

TEST_F(HardwareProcess, PhysicalCoresFromTheTopology) {
  // Eight CPUs whose sibling lists pair cpu n with cpu n+4 give four distinct lists, so 4 cores.
  cpus(root_ / "a", {{"0", "0,4"}, {"1", "1,5"}, {"2", "2,6"}, {"3", "3,7"},
                     {"0", "0,4"}, {"1", "1,5"}, {"2", "2,6"}, {"3", "3,7"}});
  EXPECT_EQ(hw::count_physical_cores(root_ / "a"), 4u);
  // aarch64 without sibling lists: distinct core ids per package and cluster.
  cpus(root_ / "b", {{"0", ""}, {"1", ""}, {"2", ""}});
  EXPECT_EQ(hw::count_physical_cores(root_ / "b"), 3u);
  // A root with no CPU directory gives no count at all.
  EXPECT_EQ(hw::count_physical_cores(root_ / "none"), std::nullopt);
}

TEST_F(HardwareProcess, Gb10StandIn) {
  meminfo(root_ / "proc", 131072, 120000);
  // Six CPUs, each its own sibling, give physical_cores 6; the bin directory is also the whole
  // PATH.
  cpus(root_ / "sys", {{"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}});
  stand_in(root_ / "bin", "37, 52\n");
  const Run r = run(root_ / "bin", root_ / "bin");
  EXPECT_EQ(r.profile.dump(),
            R"({"total_ram_mb":131072,"available_ram_mb":120000,"total_vram_mb":112640,"available_vram_mb":112640,)"
            R"("gpu_utilization_percent":null,"gpu_label":"NVIDIA GB10","gpu_backend":"cuda","physical_cores":6,)"
            R"("source":"procfs+nvidia-unified"})");
  EXPECT_EQ(r.stats, "stats 37 52\n");
}

TEST_F(HardwareProcess, NoToolAnywhere) {
  meminfo(root_ / "proc", 8192, 4096);
  // Neither the bin directory nor PATH has nvidia-smi, so the backend is cpu, both VRAM fields are
  // null and the statistics query answers nothing.
  const Run r = run(root_ / "empty", root_ / "empty");
  EXPECT_EQ(r.profile.dump(),
            R"({"total_ram_mb":8192,"available_ram_mb":4096,"total_vram_mb":null,"available_vram_mb":null,)"
            R"("gpu_utilization_percent":null,"gpu_label":"cpu","gpu_backend":"cpu","physical_cores":4,)"
            R"("source":"procfs+none"})");
  EXPECT_EQ(r.stats, "stats none\n");
}

TEST_F(HardwareProcess, HangingToolIsCutOff) {
  meminfo(root_ / "proc", 131072, 50000);
  cpus(root_ / "sys", {{"0", "0"}});
  hanging_stand_in(root_ / "bin");
  const auto start = std::chrono::steady_clock::now();
  // A 300 ms time-out against a script that sleeps 60 s: both the label and the statistics queries
  // must be cut off for the run to finish inside 15 s.
  const Run r = run(root_ / "bin", root_ / "bin", 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(r.profile["gpu_backend"], "cuda");  // the tool is there
  EXPECT_EQ(r.profile["gpu_label"], "cpu");     // but its label query timed out
  EXPECT_EQ(r.profile["source"], "procfs+none");
  // Available VRAM is the available RAM of 50000 MB, below the 112640 total.
  EXPECT_EQ(r.profile["available_vram_mb"], 50000);
  EXPECT_EQ(r.profile["physical_cores"], 1);
  EXPECT_EQ(r.stats, "stats none\n");
}

TEST_F(HardwareProcess, SystemCopyFirstPathOnlyWhenItCannotStart) {
  stand_in(root_ / "sysbin", "37, 52\n");
  stand_in(root_ / "pathbin", "90, 91\n");
  stand_in(root_ / "failing", "1, 2\n", 3);
  // The system bin directory's copy answers even though PATH holds another one.
  EXPECT_EQ(run(root_ / "sysbin", root_ / "pathbin").stats, "stats 37 52\n");
  // With no copy in the system directory, the one on PATH answers.
  EXPECT_EQ(run(root_ / "empty", root_ / "pathbin").stats, "stats 90 91\n");
  EXPECT_EQ(run(root_ / "failing", root_ / "pathbin").stats, "stats none\n");  // started, failed: not retried
}
