#pragma once
// The hardware profile of the machine and the GPU statistics query.
//
// `gpu_stats` runs "/usr/bin/nvidia-smi" (or, only when that cannot be
// started, "nvidia-smi" from PATH) with a time-out and reads the first GPU's
// utilisation and temperature. The profile's backend, physical core count
// and GPU label are computed once per process; its memory figures afresh on
// every call. Nothing here reports an error: what cannot be measured
// degrades to "cpu", null or a fallback figure.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/core/hardware.hpp"
#include "veltrane/core/platform.hpp"

namespace veltrane::runtime::hardware {

struct GpuStats {
  float utilization = 0;  // percent, 0-100
  float temperature = 0;  // degrees Celsius, as reported
};

// How long one statistics query may run before it is killed (with its
// process group) and counts as no figures.
inline constexpr std::chrono::milliseconds kGpuStatsTimeout{3000};

// Reads the statistics out of the tool's standard output: the first line
// ("\r\n" or "\n"), split at ",", the first two fields trimmed and parsed as
// floats; the utilisation clamped to 0-100. Pure.
std::optional<GpuStats> parse_gpu_stats(std::string_view output);

// Runs the query. Blocks for at most about the time-out (twice, when the
// first program cannot be started and the second hangs).
std::optional<GpuStats> gpu_stats();

// Test seams: the directory that stands for "/usr/bin", and the time-out.
// Only before any other thread runs a query.
void set_system_bin_dir(std::filesystem::path dir);
void set_gpu_stats_timeout(std::chrono::milliseconds timeout);

// Physical cores from the CPU topology under `sys_root`
// ("devices/system/cpu/cpuN/topology"): the number of distinct sets of
// hardware threads sharing a core (core_cpus_list, or thread_siblings_list
// on older kernels), else of distinct (package, cluster, core id) triples.
// Nothing when no CPU has a topology. Pure but for the reads.
std::optional<unsigned> count_physical_cores(const std::filesystem::path& sys_root);

// The once-computed core count: unknown gives 4, 0 or 1 gives 1.
unsigned physical_cores();
// The once-computed backend, "cuda" or "cpu".
std::string_view detect_gpu_backend();

struct HardwareProfile {
  std::uint64_t total_ram_mb = 0;
  std::uint64_t available_ram_mb = 0;
  std::optional<std::uint64_t> total_vram_mb;
  std::optional<std::uint64_t> available_vram_mb;
  std::string gpu_label;
  std::string gpu_backend;
  unsigned physical_cores = 1;
  std::string source;
};

// The word that names where the memory figures come from.
inline constexpr std::string_view kReaderWord = "procfs";

// Assembles the profile from its measurements. Pure.
HardwareProfile make_profile(const core::platform::MemInfo& mem, std::string_view backend,
                             const core::hardware::gb10::UnifiedProfile& unified, unsigned cores);

// Measures the profile of this machine (reads meminfo under host_roots()).
HardwareProfile rt_hardware_profile();

// Keys in the order the page expects; `gpu_utilization_percent` is null.
ordered_json to_json(const HardwareProfile& p);

}  // namespace veltrane::runtime::hardware
