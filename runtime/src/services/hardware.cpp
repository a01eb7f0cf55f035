/*
 * Measures the machine for the runtime. GPU utilisation and temperature come from running the
 * NVIDIA query tool as a child process and parsing the first line of its CSV output. The profile
 * joins memory figures, read afresh from meminfo, with a backend, a core count and a GPU label
 * that are cached in function-local statics. The tool's directory and time-out are two file-level
 * globals that the setters replace and every query reads. make_profile is the pure step, which
 * rt_hardware_profile feeds with live measurements.
 */
#include "services/hardware.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "services/host_roots.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/core/admission.hpp"

namespace veltrane::runtime::hardware {

namespace fs = std::filesystem;

namespace {

fs::path g_bin_dir = "/usr/bin";
std::chrono::milliseconds g_timeout = kGpuStatsTimeout;

// The child runs in its own process group with stderr discarded. A nullopt here is what lets
// gpu_stats retry with the bare name. A run that starts but times out or exits badly still returns
// output, so it stops the fallback.
std::optional<process::RunOutput> run_smi(const std::string& program) {
  process::SpawnOptions opts;
  opts.argv = {program, "--query-gpu=utilization.gpu,temperature.gpu", "--format=csv,noheader,nounits"};
  opts.group = process::Group::Own;
  opts.stderr_mode = process::Output::Null;
  auto out = process::run(std::move(opts), g_timeout);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

// Only the first line counts, so output for several GPUs gives the first GPU's figures. For
// example, "37, 61\n12, 55" gives utilisation 37 and temperature 61. Any field after the second is
// dropped.
std::optional<GpuStats> parse_gpu_stats(std::string_view output) {
  const std::string text = utf8::lossy(output);
  std::string_view line(text);
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view second = line.substr(comma + 1);
  if (auto c2 = second.find(','); c2 != std::string_view::npos) second = second.substr(0, c2);
  auto util = parse_number<float>(line.substr(0, comma));
  auto temp = parse_number<float>(second);
  if (!util || !temp) return std::nullopt;
  float u = *util;
  // std::clamp passes NaN through unchanged, because every comparison with NaN is false, so NaN
  // must be rejected before clamping. The temperature gets no range check.
  if (std::isnan(u)) return std::nullopt;
  u = std::clamp(u, 0.0f, 100.0f);
  return GpuStats{u, *temp};
}

std::optional<GpuStats> gpu_stats() {
  auto out = run_smi((g_bin_dir / "nvidia-smi").string());
  if (!out) out = run_smi("nvidia-smi");  // only when the first could not be started
  if (!out || out->timed_out || !out->status.success()) return std::nullopt;
  return parse_gpu_stats(out->out);
}

void set_system_bin_dir(fs::path dir) { g_bin_dir = std::move(dir); }
void set_gpu_stats_timeout(std::chrono::milliseconds timeout) { g_timeout = timeout; }

// Counting distinct sibling lists folds SMT threads together: if cpu0 and cpu4 both list "0,4",
// they count as one core. The sibling count is used only when every CPU with a core_id also had a
// list. A single missing list switches the count to the triples. A missing package or cluster file
// becomes an empty string in the triple.
std::optional<unsigned> count_physical_cores(const fs::path& sys_root) {
  const fs::path cpu_dir = sys_root / "devices/system/cpu";
  std::error_code ec;
  std::set<std::string> sibling_sets;
  std::set<std::tuple<std::string, std::string, std::string>> ids;
  bool any = false, all_siblings = true;
  // An error while iterating ends the loop quietly, and whatever was counted so far stands.
  for (fs::directory_iterator it(cpu_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Skips names such as "cpufreq" or "cpuidle"; a name needs one or more digits after "cpu".
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const fs::path topo = it->path() / "topology";
    auto core_id = read_small(topo / "core_id");
    if (!core_id) continue;  // offline, or no topology
    any = true;
    auto siblings = read_small(topo / "core_cpus_list");
    if (!siblings) siblings = read_small(topo / "thread_siblings_list");
    if (siblings) {
      sibling_sets.insert(std::string(text::trim(*siblings)));
    } else {
      all_siblings = false;
    }
    auto package = read_small(topo / "physical_package_id").value_or("");
    auto cluster = read_small(topo / "cluster_id").value_or("");
    ids.emplace(std::string(text::trim(package)), std::string(text::trim(cluster)),
                std::string(text::trim(*core_id)));
  }
  if (!any) return std::nullopt;
  return static_cast<unsigned>(all_siblings ? sibling_sets.size() : ids.size());
}

unsigned physical_cores() {
  // The count is computed on the first call only. Later calls to set_host_roots do not change it.
  static const unsigned cores = [] {
    auto n = count_physical_cores(host_roots().sys);
    if (!n) return 4u;
    return *n <= 1 ? 1u : *n;
  }();
  return cores;
}

std::string_view detect_gpu_backend() {
  static const std::string_view backend = core::hardware::detect_gpu_backend();
  return backend;
}

HardwareProfile make_profile(const core::platform::MemInfo& mem, std::string_view backend,
                             const core::hardware::gb10::UnifiedProfile& unified, unsigned cores) {
  HardwareProfile p;
  p.total_ram_mb = mem.total_mb.value_or(0);
  p.available_ram_mb = mem.available_mb.value_or(0);
  // For CUDA, the VRAM figures are derived from system RAM through the admission rule, with fixed
  // reserves of 10240 MB for the system and 6144 MB of headroom. The available VRAM is the smaller
  // of the allocatable figure and the available RAM.
  if (backend == "cuda") {
    core::admission::AdmissionInputs in;
    in.total_mb = p.total_ram_mb;
    in.measured_rss_mb = 0;
    in.system_reserve_mb = 10240;
    in.emergency_headroom_mb = 6144;
    const std::uint64_t allocatable = core::admission::allocatable_mb(in);
    const std::uint64_t available = mem.available_mb.value_or(p.available_ram_mb);
    p.total_vram_mb = allocatable;
    p.available_vram_mb = std::min(allocatable, available);
  }
  p.gpu_label = unified.gpu_label.empty() ? "cpu" : unified.gpu_label;
  p.gpu_backend = std::string(backend);
  p.physical_cores = cores;
  // For example, this gives "procfs+" followed by the unified profile's source.
  p.source = std::string(kReaderWord) + "+" + std::string(unified.source);
  return p;
}

HardwareProfile rt_hardware_profile() {
  core::platform::MemInfo mem;
  if (auto text = read_small(host_roots().proc / "meminfo")) mem = core::platform::parse_meminfo(*text);
  const std::string_view backend = detect_gpu_backend();
  const auto unified = core::hardware::gb10::unified_profile();
  return make_profile(mem, backend, unified, physical_cores());
}

ordered_json to_json(const HardwareProfile& p) {
  ordered_json j = ordered_json::object();
  j["total_ram_mb"] = p.total_ram_mb;
  j["available_ram_mb"] = p.available_ram_mb;
  j["total_vram_mb"] = p.total_vram_mb ? ordered_json(*p.total_vram_mb) : ordered_json(nullptr);
  j["available_vram_mb"] = p.available_vram_mb ? ordered_json(*p.available_vram_mb) : ordered_json(nullptr);
  j["gpu_utilization_percent"] = nullptr;
  j["gpu_label"] = p.gpu_label;
  j["gpu_backend"] = p.gpu_backend;
  j["physical_cores"] = p.physical_cores;
  j["source"] = p.source;
  return j;
}

}  // namespace veltrane::runtime::hardware
