/*
 * Samples the host once per call and feeds the page. A Sampler reads processor, memory, thermal,
 * battery, host name and uptime figures from kernel files under its roots, keeping the previous
 * processor counters and the last GPU answer between calls. run_sensor_loop owns one Sampler and
 * starts a round-trip thread that writes a shared atomic. Each round it passes that atomic's value
 * into sample() and hands the result to publish(), which stores and emits it.
 */
#include "services/host_sensor.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <thread>
#include <vector>

#include "services/host_roots.hpp"
#include "services/tcp_probe.hpp"
#include "veltrane/common/log.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::runtime::host {

namespace fs = std::filesystem;

namespace {

// Unlike parse_number this does not trim, so a field must be bare digits; a sign, blank or
// overflow gives nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits on spaces and tabs only, dropping empty runs, so "cpu  10\t5" gives three words; the
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Returns the first line whose start equals the prefix, without its newline, or an empty view when
// none does; an empty prefix matches the first line.
std::string_view first_line_starting(std::string_view text, std::string_view prefix) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.substr(0, prefix.size()) == prefix) return line;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

// The first word of /proc/uptime is seconds since boot with a fraction, truncated here; a missing
// file, empty text or non-positive value gives 0.
std::uint64_t uptime_secs(const fs::path& proc) {
  auto text = read_small(proc / "uptime");
  if (!text) return 0;
  auto w = words(first_line_starting(*text, ""));
  if (w.empty()) return 0;
  auto v = parse_number<double>(w[0]);
  return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
}

std::string host_name(const fs::path& proc) {
  auto text = read_small(proc / "sys/kernel/hostname");
  if (!text) return {};
  return utf8::lossy(text::trim(*text));
}

}  // namespace

// ----- Pure rules -----

std::optional<float> combined_temperature(std::optional<float> zones, std::optional<float> gpu) {
  // Example: zones at 60.0 and the GPU at 72.0 give 72.0, which thermal_level rates "warm".
  if (zones && gpu) return std::max(*zones, *gpu);
  return zones ? zones : gpu;
}

std::string_view thermal_level(std::optional<float> t, float cpu) {
  if (t) {
    if (*t >= 95.0f) return "throttled";
    if (*t >= 85.0f) return "hot";
    if (*t >= 70.0f) return "warm";
    return "nominal";
  }
  // Only when no temperature is known does the load decide, with strict comparisons: 85.0 % is
  // "warm", 85.1 % is "hot".
  if (cpu > 85.0f) return "hot";
  if (cpu > 60.0f) return "warm";
  return "nominal";
}

float gpu_estimate(const std::optional<hardware::GpuStats>& gpu, float cpu) {
  // Without GPU figures the estimate is 0.6 times the processor load, e.g. 50 % gives 30 %; either
  // source is then clamped to 0-100.
  const float v = gpu ? gpu->utilization : 0.6f * cpu;
  if (v < 0.0f) return 0.0f;
  if (v > 100.0f) return 100.0f;
  return v;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  auto w = words(first_line_starting(text, "cpu "));
  // The label plus at least four counters are required; fields past steal (index 8) are ignored.
  if (w.size() < 5) return std::nullopt;
  CpuTimes t;
  std::uint64_t idle = 0;
  // user nice system idle iowait irq softirq steal (guest time is already
  // counted in user and nice).
  for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
    auto v = parse_u64(w[i]);
    if (!v) return std::nullopt;
    t.total += *v;
    // Index 4 is idle and 5 is iowait. Example: "cpu 10 0 5 80 5 0 0 0" gives total 100, idle 85,
    // busy 15.
    if (i == 4 || i == 5) idle += *v;
  }
  t.busy = t.total - idle;
  return t;
}

float cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
  // A reading that did not advance, or whose busy counter went backwards, yields 0 instead of a
  // negative share or a division by zero. Example: busy 100→150 and total 1000→1200 give 50/200 =
  // 25 %.
  if (after.total <= before.total || after.busy < before.busy) return 0.0f;
  const double share = static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
  return static_cast<float>(std::clamp(share * 100.0, 0.0, 100.0));
}

MemBytes parse_meminfo_bytes(std::string_view text) {
  MemBytes m;
  for (auto [key, out] : {std::pair{std::string_view("MemTotal:"), &m.total},
                          std::pair{std::string_view("MemAvailable:"), &m.available}}) {
    auto w = words(first_line_starting(text, key));
    if (w.size() >= 2) {
      // meminfo counts in kB, so "MemTotal: 16384000 kB" becomes 16777216000 bytes; a value whose
      // product would overflow 64 bits leaves the field at 0.
      if (auto v = parse_u64(w[1]); v && *v <= UINT64_MAX / 1024) *out = *v * 1024;
    }
  }
  return m;
}

std::optional<RttTarget> parse_rtt_target(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  RttTarget t;
  // A bracketed host keeps its own colons, so "[::1]:8443" gives host "::1" and port "8443"; text
  // after "]" must be empty or ":" plus a port.
  if (s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (rest.empty()) {
      t.port = "443";
    } else if (rest.front() == ':' && rest.size() > 1) {
      t.port = std::string(rest.substr(1));
    } else {
      return std::nullopt;
    }
  } else {
    // The last colon splits host from port, so "example.host:80" gives port "80"; without a colon
    // the whole text is the host and the port is 443.
    const auto colon = s.rfind(':');
    if (colon == std::string_view::npos) {
      t.host = std::string(s);
      t.port = "443";
    } else {
      t.host = std::string(s.substr(0, colon));
      t.port = std::string(s.substr(colon + 1));
    }
  }
  // The port must be decimal digits no greater than 65535, which also suits getaddrinfo's
  // AI_NUMERICSERV in measure_rtt.
  if (t.host.empty() || t.port.empty() || !parse_u64(t.port) || *parse_u64(t.port) > 65535) return std::nullopt;
  return t;
}

// ----- Readers -----

std::optional<float> read_thermal_zones(const fs::path& sys_root) {
  std::optional<float> best;
  std::error_code ec;
  for (fs::directory_iterator it(sys_root / "class/thermal", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8::lossy(it->path().filename().string());
    if (name.rfind("thermal_zone", 0) != 0) continue;
    auto text = read_small(it->path() / "temp");
    if (!text) continue;
    auto milli = parse_number<double>(*text);
    if (!milli) continue;
    // Zone files hold millidegrees, so "45000" is 45.0 °C; the negated test below also drops zero
    // and NaN readings.
    const float c = static_cast<float>(*milli / 1000.0);
    if (!(c > 0.0f)) continue;
    if (!best || c > *best) best = c;
  }
  return best;
}

Battery read_battery(const fs::path& sys_root) {
  std::vector<fs::path> batteries;
  std::error_code ec;
  for (fs::directory_iterator it(sys_root / "class/power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    auto type = read_small(it->path() / "type");
    if (type && text::trim(*type) == "Battery") batteries.push_back(it->path());
  }
  if (batteries.empty()) return {};
  // Sorting by path makes the choice stable, e.g. BAT0 before BAT1; only that first battery is
  // read.
  std::sort(batteries.begin(), batteries.end());
  const fs::path& first = batteries.front();
  std::optional<double> fraction;
  if (auto cap = read_small(first / "capacity")) {
    if (auto v = parse_number<double>(*cap)) fraction = *v / 100.0;
  }
  // capacity is preferred; otherwise energy_now/energy_full, then charge_now/charge_full, e.g.
  // 30000000 over 40000000 gives 0.75, shown as 75 %.
  for (auto [now_name, full_name] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    if (fraction) break;
    auto now = read_small(first / now_name);
    auto full = read_small(first / full_name);
    if (!now || !full) continue;
    auto n = parse_number<double>(*now);
    auto f = parse_number<double>(*full);
    if (n && f && *f > 0) fraction = *n / *f;
  }
  // The default Battery then reports present false, percent 100 and charging true.
  if (!fraction) return {};  // the first battery cannot be read
  Battery b;
  b.percent = static_cast<float>(std::clamp(*fraction, 0.0, 1.0) * 100.0);
  auto status = read_small(first / "status");
  const std::string_view st = status ? text::trim(*status) : std::string_view();
  b.charging = st == "Charging" || st == "Full";
  b.present = true;
  return b;
}

std::uint32_t measure_rtt(const RttTarget& target, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // A non-zero return or an empty list means the name could not be resolved; the guard below frees
  // the list on every later path.
  if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0 || !found) return kRttFailed;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
  // Only the first resolved address is tried.
  auto took = tcp_connect_time(found->ai_addr, found->ai_addrlen, timeout);
  if (!took) return kRttFailed;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*took).count();
  return static_cast<std::uint32_t>(std::min<long long>(ms, kRttCap));
}

// ----- The loop -----

Sampler::Sampler(HostRoots roots, GpuQuery gpu_query) : roots_(std::move(roots)), gpu_query_(std::move(gpu_query)) {
  // Taking a baseline here lets the first sample() report a real load instead of 0 %.
  if (auto text = read_small(roots_.proc / "stat")) last_cpu_ = parse_proc_stat(*text);
}

HostSnapshot Sampler::sample(std::uint32_t rtt_ms) {
  HostSnapshot s;
  // 1. Processor and memory figures.
  std::optional<CpuTimes> cpu_now;
  if (auto text = read_small(roots_.proc / "stat")) cpu_now = parse_proc_stat(*text);
  float cpu = 0.0f;
  // The load covers the time since the previous call, about kSamplePause; a failed read keeps the
  // old baseline for the next call.
  if (cpu_now && last_cpu_) cpu = cpu_percent_between(*last_cpu_, *cpu_now);
  if (cpu_now) last_cpu_ = cpu_now;
  MemBytes mem;
  if (auto text = read_small(roots_.proc / "meminfo")) mem = parse_meminfo_bytes(*text);
  // 2. The GPU on every fifth sample; the cached figures in between.
  if (is_gpu_sample(count_)) gpu_ = gpu_query_ ? gpu_query_() : std::nullopt;
  // 3. Memory.
  const std::uint64_t used = mem.total > mem.available ? mem.total - mem.available : 0;
  // Available above total counts as 0 used. Example: 16 GiB total and 4 GiB available give 75 %,
  // 12288 MB used of 16384.
  s.memory_percent = mem.total == 0 ? 0.0f : static_cast<float>(static_cast<double>(used) / static_cast<double>(mem.total) * 100.0);
  s.memory_total_mb = mem.total / 1048576;
  s.memory_used_mb = used / 1048576;
  // 4.-7. Load and thermal level.
  s.cpu_percent = cpu;
  const auto zones = read_thermal_zones(roots_.sys);
  const auto temperature = combined_temperature(zones, gpu_ ? std::optional<float>(gpu_->temperature) : std::nullopt);
  s.thermal = std::string(thermal_level(temperature, cpu));
  // 8. Battery.
  const Battery battery = read_battery(roots_.sys);
  s.battery_percent = battery.percent;
  s.battery_charging = battery.charging;
  s.battery_present = battery.present;
  // 9. The rest.
  s.gpu_estimated_percent = gpu_estimate(gpu_, cpu);
  // This is whatever the round-trip thread stored last: 0 before its first measurement, 9999 after
  // a failure.
  s.network_rtt_ms = static_cast<float>(rtt_ms);
  s.os = "linux";
  s.host_name = host_name(roots_.proc);
  s.uptime_secs = uptime_secs(roots_.proc);
  ++count_;
  return s;
}

HostSnapshot publish(const brisel::AppHandle& app, RwLocked<HostSnapshot>& snapshot, HostSnapshot sample) {
  // The timestamp is set and the sample moved in while the write lock is held; the returned copy
  // lets the event be sent after the lock is released.
  const HostSnapshot copy = snapshot.write([&](HostSnapshot& stored) {
    sample.last_updated_ms = wall_clock_ms();
    stored = std::move(sample);
    return stored;
  });
  try {
    app.emit("rt://host", to_event_json(copy));
  } catch (const std::exception&) {
    // A failed send is ignored; the sample is stored all the same.
  }
  return copy;
}

void run_rtt_sampler(std::shared_ptr<std::atomic<std::uint32_t>> rtt) {
  for (;;) {
    try {
      // The variable is read on every round, so a change takes effect within kRttPause; unset uses
      // kDefaultRttTarget, and a value that does not parse stores kRttFailed.
      const char* setting = std::getenv("VELTRANE_RTT_TARGET");
      auto target = parse_rtt_target(setting ? setting : kDefaultRttTarget);
      rtt->store(target ? measure_rtt(*target) : kRttFailed, std::memory_order_relaxed);
    } catch (const std::exception&) {
      rtt->store(kRttFailed, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(kRttPause);
  }
}

void run_sensor_loop(brisel::AppHandle app, std::shared_ptr<RwLocked<HostSnapshot>> snapshot) {
  Sampler sampler(host_roots(), [] { return hardware::gpu_stats(); });
  // Shared ownership keeps the atomic alive for the detached round-trip thread, which never
  // returns.
  auto rtt = std::make_shared<std::atomic<std::uint32_t>>(0);
  try {
    std::thread([rtt] { run_rtt_sampler(rtt); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", sys_error_text(e.code().value()).c_str());
    std::fflush(stderr);
    return;  // without the sampler this thread ends; nothing else is affected
  }
  for (;;) {
    try {
      // An exception in one round is logged, and the loop carries on after the usual pause.
      publish(app, *snapshot, sampler.sample(rtt->load(std::memory_order_relaxed)));
    } catch (const std::exception& e) {
      log_error("host", std::string("sample failed: ") + e.what());
    }
    std::this_thread::sleep_for(kSamplePause);
  }
}

void start_sensor_thread(brisel::AppHandle app, std::shared_ptr<RwLocked<HostSnapshot>> snapshot) {
  try {
    std::thread([app = std::move(app), snapshot = std::move(snapshot)]() mutable {
      run_sensor_loop(std::move(app), std::move(snapshot));
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", sys_error_text(e.code().value()).c_str());
    std::fflush(stderr);
  }
}

}  // namespace veltrane::runtime::host
