#pragma once
// The host sensor loop and the round-trip sampler.
//
// The sensor loop takes a sample, stores it in `host_snapshot`, sends it to
// the page as "rt://host" and sleeps 500 ms, forever; the statistics query
// of the GPU runs on samples 0, 5, 10, … only, and its last answer stands in
// between. The round-trip sampler, on a thread of its own, times a TCP
// connect to VELTRANE_RTT_TARGET (host:port) every 10 s.
//
// The figures come from the kernel's files under host_roots(): /proc/stat,
// /proc/meminfo, /proc/uptime, /proc/sys/kernel/hostname,
// /sys/class/thermal/thermal_zone*/temp and /sys/class/power_supply.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <brisel/app.hpp>

#include "runtime_state.hpp"
#include "services/hardware.hpp"
#include "services/host_roots.hpp"

namespace veltrane::runtime::host {

inline constexpr std::chrono::milliseconds kSamplePause{500};
inline constexpr unsigned kGpuEvery = 5;
inline constexpr std::chrono::milliseconds kRttTimeout{3000};
inline constexpr std::chrono::seconds kRttPause{10};
inline constexpr std::uint32_t kRttFailed = 9999;
inline constexpr std::uint32_t kRttCap = 60000;
// The round-trip target when VELTRANE_RTT_TARGET is not set.
inline constexpr std::string_view kDefaultRttTarget = "api.openai.com:443";

// ----- Pure rules -----

// The temperature that decides the level: the higher of the two readings,
// or whichever exists.
std::optional<float> combined_temperature(std::optional<float> zones, std::optional<float> gpu);
// "throttled" (>= 95), "hot" (>= 85), "warm" (>= 70), "nominal"; without a
// temperature from the processor load: "hot" (> 85), "warm" (> 60), "nominal".
std::string_view thermal_level(std::optional<float> temperature, float cpu_percent);
// The GPU utilisation when known, else 0.6 x the processor load; 0-100.
float gpu_estimate(const std::optional<hardware::GpuStats>& gpu, float cpu_percent);
// Whether sample `n` (from 0) queries the GPU.
constexpr bool is_gpu_sample(std::uint64_t n) { return n % kGpuEvery == 0; }

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
// The first "cpu " line of /proc/stat: total of user … steal, busy = total
// minus idle and iowait. Nothing when the line is missing or malformed.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// The busy share of the time between two readings, 0-100.
float cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

struct MemBytes {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
// MemTotal and MemAvailable of /proc/meminfo in bytes (0 when missing).
MemBytes parse_meminfo_bytes(std::string_view text);

// "host:port", "[v6]:port" or "host" (port 443). Nothing when empty.
struct RttTarget {
  std::string host;
  std::string port;
};
std::optional<RttTarget> parse_rtt_target(std::string_view text);

// ----- Readers -----

// The highest thermal zone above 0 °C under `sys_root`/class/thermal.
std::optional<float> read_thermal_zones(const std::filesystem::path& sys_root);

struct Battery {
  float percent = 100;
  bool charging = true;
  bool present = false;
};
// The first battery (by name) under `sys_root`/class/power_supply.
Battery read_battery(const std::filesystem::path& sys_root);

// One connect to the target: the time in whole milliseconds capped at
// 60000, or 9999 when it cannot be resolved or reached within 3 s.
std::uint32_t measure_rtt(const RttTarget& target, std::chrono::milliseconds timeout = kRttTimeout);

// ----- The loop -----

using GpuQuery = std::function<std::optional<hardware::GpuStats>()>;

// The sensor loop's state between samples.
class Sampler {
 public:
  Sampler(HostRoots roots, GpuQuery gpu_query);
  // Takes one sample; `rtt_ms` is the round-trip value read now.
  HostSnapshot sample(std::uint32_t rtt_ms);
  std::uint64_t count() const { return count_; }

 private:
  HostRoots roots_;
  GpuQuery gpu_query_;
  std::optional<CpuTimes> last_cpu_;
  std::optional<hardware::GpuStats> gpu_;
  std::uint64_t count_ = 0;
};

// Stores a sample in `snapshot` (stamping `last_updated_ms`) and sends the
// stored copy as "rt://host". Answers the copy.
HostSnapshot publish(const brisel::AppHandle& app, RwLocked<HostSnapshot>& snapshot, HostSnapshot sample);

// Starts the round-trip sampler, then samples forever. Returns only when
// the sampler's thread cannot be started (written to standard error).
void run_sensor_loop(brisel::AppHandle app, std::shared_ptr<RwLocked<HostSnapshot>> snapshot);
[[noreturn]] void run_rtt_sampler(std::shared_ptr<std::atomic<std::uint32_t>> rtt);

// Starts the sensor loop on a detached thread. A failure to start is
// written to standard error; the application goes on without host samples.
void start_sensor_thread(brisel::AppHandle app, std::shared_ptr<RwLocked<HostSnapshot>> snapshot);

}  // namespace veltrane::runtime::host
