// The host sensor loop's rules, its readers on fixture trees, the sampler
// with a scripted GPU query, the "rt://host" event and the round-trip probe.
#include "services/host_sensor.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brisel/headless.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace host = veltrane::runtime::host;
using veltrane::runtime::HostRoots;
using veltrane::runtime::HostSnapshot;
using veltrane::runtime::RwLocked;
using veltrane::runtime::hardware::GpuStats;

namespace {

// No executable bit; the temporary stream is destroyed at the end of the statement, which closes
// the file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// proc and sys point at empty directories inside a per-test tree, so each test sets up exactly the
// files its readers should see.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    root_ = fs::path(base ? base : "/tmp") / ("host-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    roots_.proc = root_ / "proc";
    roots_.sys = root_ / "sys";
    fs::create_directories(roots_.proc);
    fs::create_directories(roots_.sys);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Zone temperatures are written in millidegrees, as the kernel reports them: 72000 is read as
  // 72.0 °C.
  void zone(int n, const std::string& temp) { write(roots_.sys / "class/thermal" / ("thermal_zone" + std::to_string(n)) / "temp", temp); }
  void stat(std::uint64_t busy, std::uint64_t idle) {
    // Only user (busy) and idle are non-zero, so the parsed total is busy + idle; the per-CPU line
    // after the aggregate must be ignored.
    write(roots_.proc / "stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  }

  fs::path root_;
  HostRoots roots_;
};

}  // namespace

TEST(HostRules, ThermalLevel) {
  const struct {
    std::optional<float> t;
    float cpu;
    const char* want;
  } cases[] = {
      {95.0f, 0, "throttled"}, {94.9f, 0, "hot"}, {85.0f, 0, "hot"}, {70.0f, 99, "warm"}, {69.9f, 99, "nominal"},
      {std::nullopt, 86, "hot"}, {std::nullopt, 85, "warm"}, {std::nullopt, 60.5f, "warm"},
      {std::nullopt, 60, "nominal"}, {std::nullopt, 100, "hot"},
  };
  // With a temperature known, the CPU figure does not matter: 95 and above is throttled, 85 hot,
  // 70 warm, lower nominal. Without one, CPU load decides: above 85 hot, above 60 warm (60.5 warm,
  // 60 nominal).
  for (const auto& c : cases) EXPECT_EQ(host::thermal_level(c.t, c.cpu), c.want);
  // The larger of the two readings is used; a reading present on only one side is used on its own.
  EXPECT_EQ(host::combined_temperature(72.0f, 96.0f), 96.0f);
  EXPECT_EQ(host::combined_temperature(std::nullopt, -5.0f), -5.0f);  // the GPU counts whatever its value
  EXPECT_EQ(host::combined_temperature(std::nullopt, std::nullopt), std::nullopt);
}

TEST(HostRules, GpuEstimateAndItsSamples) {
  // A real query's utilization wins; without one the estimate is 0.6 × CPU percent, capped at 100
  // (200 → 120 → 100).
  EXPECT_EQ(host::gpu_estimate(GpuStats{40, 50}, 99), 40.0f);
  EXPECT_EQ(host::gpu_estimate(std::nullopt, 10), 0.6f * 10.0f);
  EXPECT_EQ(host::gpu_estimate(std::nullopt, 200), 100.0f);
  std::vector<int> gpu_samples;
  // Sample indices 0, 5, 10, 15: every fifth sample, starting with the first, queries the GPU.
  for (int n = 0; n < 16; ++n) {
    if (host::is_gpu_sample(static_cast<std::uint64_t>(n))) gpu_samples.push_back(n);
  }
  EXPECT_EQ(gpu_samples, (std::vector<int>{0, 5, 10, 15}));
}

TEST(HostRules, ProcStatMeminfoAndTarget) {
  // Total is the sum of the first eight fields (100+5+20+800+50+3+2+1 = 981, leaving out guest 7
  // and guest_nice 0); busy is total minus idle and iowait (981 − 800 − 50 = 131).
  auto t = host::parse_proc_stat("cpu  100 5 20 800 50 3 2 1 7 0\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total, 981u);
  EXPECT_EQ(t->busy, 131u);
  // A per-CPU line is not the aggregate, and a non-numeric field rejects the whole line.
  EXPECT_FALSE(host::parse_proc_stat("cpu0 1 2 3 4\n"));
  EXPECT_FALSE(host::parse_proc_stat("cpu  1 x 3 4\n"));
  // Busy delta over total delta: (150 − 100) / (1100 − 1000) = 50 %; no change in the total gives
  // 0 instead of a division by zero.
  EXPECT_FLOAT_EQ(host::cpu_percent_between({100, 1000}, {150, 1100}), 50.0f);
  EXPECT_EQ(host::cpu_percent_between({100, 1000}, {100, 1000}), 0.0f);
  auto m = host::parse_meminfo_bytes("MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
  EXPECT_EQ(m.total, 2048u * 1024);
  EXPECT_EQ(m.available, 1024u * 1024);
  // A target is host[:port]: brackets are stripped from an IPv6 host, a missing port becomes
  // "443", and an empty target, an empty port or a port above 65535 is rejected.
  auto target = host::parse_rtt_target("127.0.0.1:9");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->host, "127.0.0.1");
  EXPECT_EQ(target->port, "9");
  EXPECT_EQ(host::parse_rtt_target("[::1]:443")->host, "::1");
  EXPECT_EQ(host::parse_rtt_target("api.example.test")->port, "443");
  EXPECT_FALSE(host::parse_rtt_target(""));
  EXPECT_FALSE(host::parse_rtt_target("h:99999"));
  EXPECT_FALSE(host::parse_rtt_target("h:"));
}

TEST_F(Fixture, ThermalZones) {
  zone(0, "45000\n");
  zone(1, "72000\n");
  zone(2, "0\n");
  zone(3, "-5000\n");
  zone(4, "hot\n");
  write(roots_.sys / "class/thermal/cooling_device0/temp", "99000\n");
  // Zones 0 and 1 give 45 and 72 °C; the cooling device's 99000 would have won if it were read, so
  // only thermal_zone directories count.
  EXPECT_EQ(host::read_thermal_zones(roots_.sys), 72.0f);
  EXPECT_EQ(host::thermal_level(host::read_thermal_zones(roots_.sys), 0), "warm");
  // A reading without a trailing newline still parses, and 95 °C raises the level to throttled.
  zone(5, "95000");
  EXPECT_EQ(host::thermal_level(host::read_thermal_zones(roots_.sys), 0), "throttled");
  EXPECT_EQ(host::read_thermal_zones(root_ / "nothing"), std::nullopt);
}

TEST_F(Fixture, Battery) {
  // With no power_supply directory the result is: no battery, 100 %, charging.
  auto none = host::read_battery(roots_.sys);
  EXPECT_EQ(none.percent, 100.0f);
  EXPECT_TRUE(none.charging);
  EXPECT_FALSE(none.present);
  write(roots_.sys / "class/power_supply/AC/type", "Mains\n");
  write(roots_.sys / "class/power_supply/BAT1/type", "Battery\n");
  write(roots_.sys / "class/power_supply/BAT1/capacity", "10\n");
  write(roots_.sys / "class/power_supply/BAT0/type", "Battery\n");
  write(roots_.sys / "class/power_supply/BAT0/capacity", "100\n");
  write(roots_.sys / "class/power_supply/BAT0/status", "Full\n");
  // The Mains supply is not a battery, and BAT1's 10 % is not what the result reports: the figures
  // follow BAT0. "Full" counts as charging.
  auto full = host::read_battery(roots_.sys);
  EXPECT_TRUE(full.present);
  EXPECT_TRUE(full.charging);
  EXPECT_EQ(full.percent, 100.0f);
  write(roots_.sys / "class/power_supply/BAT0/status", "Discharging\n");
  write(roots_.sys / "class/power_supply/BAT0/capacity", "64\n");
  auto on_battery = host::read_battery(roots_.sys);
  EXPECT_FALSE(on_battery.charging);
  EXPECT_EQ(on_battery.percent, 64.0f);
}

TEST_F(Fixture, SamplesQueryTheGpuOnEveryFifthAndFallBackWhenItFails) {
  stat(100, 900);
  // 16777216 kB is 16384 MB in total and 4194304 kB is 4096 MB available, so 12288 MB is used,
  // which is 75 %.
  write(roots_.proc / "meminfo", "MemTotal: 16777216 kB\nMemAvailable: 4194304 kB\n");
  write(roots_.proc / "uptime", "12345.67 999.0\n");
  write(roots_.proc / "sys/kernel/hostname", "spark-01\n");
  int calls = 0;
  std::vector<std::optional<GpuStats>> answers = {GpuStats{40, 96}, std::nullopt, GpuStats{20, 30}};
  // answers.at() throws on a fourth call, so a GPU query beyond samples 0, 5 and 10 would also
  // fail the test.
  host::Sampler sampler(roots_, [&]() -> std::optional<GpuStats> { return answers.at(static_cast<std::size_t>(calls++)); });
  std::vector<HostSnapshot> samples;
  for (int i = 0; i < 11; ++i) {
    // Each step adds 10 busy and 90 idle ticks, so every sample sees 10 % CPU.
    stat(100 + 10u * static_cast<unsigned>(i + 1), 900 + 90u * static_cast<unsigned>(i + 1));  // 10 % busy
    // The argument becomes the snapshot's network_rtt_ms: 0 for samples 0–2, 9999 afterwards.
    samples.push_back(sampler.sample(i < 3 ? 0 : 9999));
  }
  EXPECT_EQ(calls, 3);  // samples 0, 5 and 10
  EXPECT_EQ(samples[0].gpu_estimated_percent, 40.0f);
  EXPECT_EQ(samples[0].thermal, "throttled");  // the GPU at 96 °C, no zones
  EXPECT_EQ(samples[4].gpu_estimated_percent, 40.0f);  // cached in between
  // 0.6 × 10 % = 6; with no temperature at all and 10 % CPU, the level is nominal.
  EXPECT_EQ(samples[5].gpu_estimated_percent, 0.6f * samples[5].cpu_percent);  // failed query: back to the estimate
  EXPECT_FLOAT_EQ(samples[5].cpu_percent, 10.0f);
  EXPECT_EQ(samples[5].thermal, "nominal");
  EXPECT_EQ(samples[10].gpu_estimated_percent, 20.0f);
  const HostSnapshot& s = samples[1];
  EXPECT_EQ(s.memory_total_mb, 16384u);
  EXPECT_EQ(s.memory_used_mb, 12288u);
  EXPECT_FLOAT_EQ(s.memory_percent, 75.0f);
  EXPECT_EQ(s.os, "linux");
  EXPECT_EQ(s.host_name, "spark-01");
  // Uptime 12345.67 s is truncated to 12345.
  EXPECT_EQ(s.uptime_secs, 12345u);
  EXPECT_EQ(s.network_rtt_ms, 0.0f);
  EXPECT_EQ(samples[3].network_rtt_ms, 9999.0f);
  EXPECT_FALSE(s.battery_present);
  EXPECT_EQ(s.battery_percent, 100.0f);
}

TEST_F(Fixture, PublishStoresTheSampleAndSendsItsEventForm) {
  auto runtime = std::make_shared<brisel::HeadlessRuntime>();
  RwLocked<HostSnapshot> snapshot;
  HostSnapshot s;
  s.cpu_percent = 0.1f;
  s.thermal = "nominal";
  s.battery_percent = 100;
  s.battery_charging = true;
  s.os = "linux";
  s.host_name = "h";
  const HostSnapshot stored = host::publish(runtime->handle(), snapshot, s);
  EXPECT_GT(stored.last_updated_ms, 0u);
  const auto events = runtime->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "rt://host");
  EXPECT_EQ(events[0].second.dump(),
            R"({"cpu_percent":0.1,"memory_percent":0.0,"memory_total_mb":0,"memory_used_mb":0,"thermal":"nominal",)"
            R"("battery_percent":100.0,"battery_charging":true,"battery_present":false,"network_rtt_ms":0.0,)"
            R"("gpu_estimated_percent":0.0,"os":"linux","host_name":"h","uptime_secs":0,"last_updated_ms":)" +
                std::to_string(stored.last_updated_ms) + "}");
  EXPECT_EQ(snapshot.copy().last_updated_ms, stored.last_updated_ms);
}

TEST(RoundTrip, LoopbackListenerAndClosedPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 from the zeroed address lets the kernel choose a free loopback port, read back by
  // getsockname.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  // The listener accepts the connection in the kernel's backlog without any accept call, so the
  // round trip completes.
  const auto ms = host::measure_rtt({"127.0.0.1", port});
  EXPECT_LT(ms, 1000u);
  ::close(fd);
  // Once the listener is closed the connection is refused, and the result is the kRttFailed value.
  EXPECT_EQ(host::measure_rtt({"127.0.0.1", port}), host::kRttFailed);
}
