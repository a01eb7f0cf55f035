// Side-by-side download benchmark: one large file from nginx on loopback,
// fetched by the installer engine's artifact job (segments, resume record,
// SHA-256 check, rename), by `aria2c -x8 -s8` with its checksum check, and by
// `curl -o` followed by `sha256sum`, in the same run. Twice: unthrottled, and
// with a per-connection rate limit (nginx limit_rate).
//
// Each contender runs as a child process of its own; its wall time, CPU time
// (user + system, its waited-for children included) and peak resident memory
// come from wait4(). The engine's job runs in a copy of this program
// (--job ...), so it is measured the same way.
//
// Goals: unthrottled, the engine's wall time at most half of aria2c's;
// throttled, within 1.1x of the rate limit's bound (size / (segments x limit)).
// Status 1 when a contender failed, else 3 when a goal was missed, else 0.
//
// aria2 is needed for the comparison only and is not installed by
// scripts/setup; without it the aria2c rows are skipped. The files (the
// source and one download at a time) live in a temporary folder below --dir
// and are deleted at the end.
//
// Usage: installer_download_bench [--dir D] [--size BYTES] [--limit RATE]
//                                 [--no-throttled]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "goals.hpp"
#include "one_artifact_engine.hpp"
#include "real_server.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/jobs/jobs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltrane;
using namespace veltrane::installer;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- the engine's job, in a child ---------------------------------------------

// --job URL SIZE SHA SANDBOX: downloads with the engine's job; prints the
// transfer and verify times; exit 0 on a ready outcome.
int run_job(const std::string& url, std::uint64_t size, const std::string& sha,
            const std::string& sandbox) {
  auto engine = veltrane::bench::one_artifact_engine(url, size, sha, sandbox);
  const auto start = Clock::now();
  auto jobs = engine::ensure_jobs(engine, "bench", false);
  if (jobs.size() != 1) return 2;
  engine::start_job(engine, jobs[0]);
  std::optional<double> transferred;
  while (jobs[0]->outcome.get().pending()) {
    if (!transferred && jobs[0]->progress->done.load() == size) transferred = seconds_since(start);
    jobs[0]->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); },
                              std::chrono::milliseconds(5));
  }
  const double total = seconds_since(start);
  const JobOutcome outcome = jobs[0]->outcome.get();
  if (!outcome.ready()) {
    std::fprintf(stderr, "engine job failed: %s\n", outcome.failed()->message.c_str());
    return 1;
  }
  const double t = transferred.value_or(total);
  std::printf("transfer %.2f s, verify and rename %.2f s\n", t, total - t);
  return 0;
}

// ---- measuring a child ----------------------------------------------------------

struct Measured {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  double peak_mib = 0;
  std::string output;
};

Measured measure(const std::vector<std::string>& argv) {
  Measured m;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::sync();
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    std::fprintf(stderr, "%s: %s\n", args[0], std::strerror(rc));
    return m;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) m.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  m.wall = seconds_since(start);
  m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// ---- the source file --------------------------------------------------------------

bool make_source(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block((4u << 20) / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  std::uint64_t left = size;
  while (left > 0 && out) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

std::uint64_t rate_bytes(const std::string& rate) {
  std::uint64_t n = std::strtoull(rate.c_str(), nullptr, 10);
  const char unit = rate.empty() ? ' ' : rate.back();
  if (unit == 'k' || unit == 'K') n <<= 10;
  if (unit == 'm' || unit == 'M') n <<= 20;
  if (unit == 'g' || unit == 'G') n <<= 30;
  return n;
}

struct Row {
  std::string name;
  Measured m;
};

void print_rows(const std::string& title, const std::vector<Row>& rows, std::uint64_t size) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-22s %8s %8s %10s %10s  %s\n", "contender", "wall s", "cpu s", "peak MiB",
              "MB/s", "result");
  for (const auto& r : rows) {
    std::printf("  %-22s %8.2f %8.2f %10.1f %10.0f  %s\n", r.name.c_str(), r.m.wall, r.m.cpu,
                r.m.peak_mib, static_cast<double>(size) / 1e6 / r.m.wall,
                r.m.ok ? "ok" : "FAILED");
  }
  const Row& engine = rows.front();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Row& other = rows[i];
    std::printf("  engine / %-16s wall %.2fx, cpu %.2fx, peak memory %.2fx\n", other.name.c_str(),
                engine.m.wall / other.m.wall, engine.m.cpu / other.m.cpu,
                engine.m.peak_mib / other.m.peak_mib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--job") {
    return run_job(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
  }
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::uint64_t size = 2ULL << 30;
  // The SHA-256 pass follows the transfer (about 1.4 s for 2 GiB here), so
  // the throttled bound must be long against it: at 8 MiB/s per connection it
  // is 32 s. Pass --limit to try others.
  std::string limit = "8m";
  bool throttled = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = argv[++i];
    } else if (arg == "--no-throttled") {
      throttled = false;
    } else {
      std::fprintf(stderr, "usage: %s [--dir D] [--size BYTES] [--limit RATE] [--no-throttled]\n",
                   argv[0]);
      return 2;
    }
  }
  if (testing::NginxServer::program().empty()) {
    std::fprintf(stderr, "nginx is not installed (scripts/setup installs nginx-light)\n");
    return 1;
  }
  const bool have_aria2 = !testing::find_program({"/usr/bin/aria2c", "/usr/local/bin/aria2c"}).empty();
  if (!have_aria2) {
    std::printf("aria2c not found: the aria2c rows are skipped (aria2 is not part of "
                "scripts/setup; install it to compare)\n");
  }

  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) == 0) {
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes < 2 * size + (1ULL << 30)) {
      std::fprintf(stderr, "not enough free space in %s for two files of %llu bytes\n",
                   dir.c_str(), static_cast<unsigned long long>(size));
      return 1;
    }
  }
  std::string pattern = dir + "/veltrane-download-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  fs::create_directories(work / "www");
  const fs::path source = work / "www" / "bench.bin";
  std::printf("making a %llu-byte source file in %s\n", static_cast<unsigned long long>(size),
              work.c_str());
  if (!make_source(source, size)) {
    std::fprintf(stderr, "cannot write the source file\n");
    fs::remove_all(work);
    return 1;
  }
  JobProgress progress;
  const auto sha = fetch::hash_file(source, progress);
  if (!sha) {
    std::fprintf(stderr, "%s\n", sha.error().c_str());
    fs::remove_all(work);
    return 1;
  }

  char self[4096];
  const ssize_t self_len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[self_len > 0 ? self_len : 0] = '\0';

  int status = 0;
  auto scenario = [&](const std::string& title, const std::string& rate) {
    auto server = testing::NginxServer::start(work / "www", work / ("nginx" + rate), rate);
    if (!server) {
      std::fprintf(stderr, "%s\n", server.error().c_str());
      status = 1;
      return std::vector<Row>{};
    }
    const std::string url = (*server)->url("/bench.bin");
    const fs::path out = work / "out";
    std::vector<Row> rows;

    fs::remove_all(out);
    fs::create_directories(out);
    Measured engine_m = measure({self, "--job", url, std::to_string(size), *sha, (out / "sandbox").string()});
    rows.push_back({"engine job", engine_m});
    if (!engine_m.output.empty()) std::printf("  engine job: %s", engine_m.output.c_str());

    if (have_aria2) {
      fs::remove_all(out);
      fs::create_directories(out);
      rows.push_back({"aria2c -x8 -s8 +sha", measure({"aria2c", "-x8", "-s8", "--file-allocation=falloc",
                                                      "--checksum=sha-256=" + *sha, "-d", out.string(),
                                                      "-o", "bench.bin", "--allow-overwrite=true",
                                                      "--auto-file-renaming=false", "--quiet=true", url})});
    }

    fs::remove_all(out);
    fs::create_directories(out);
    Measured curl_m = measure({"sh", "-c", "curl -sS -o \"$1\" \"$2\" && sha256sum \"$1\"", "sh",
                               (out / "bench.bin").string(), url});
    curl_m.ok = curl_m.ok && curl_m.output.rfind(*sha, 0) == 0;
    rows.push_back({"curl -o + sha256sum", curl_m});
    fs::remove_all(out);

    for (const auto& r : rows) {
      if (!r.m.ok) status = 1;
    }
    print_rows(title, rows, size);
    return rows;
  };

  const auto fast = scenario("unthrottled (nginx on loopback)", "");
  if (!fast.empty() && have_aria2 && fast.size() >= 2) {
    const double ratio = fast[0].m.wall / fast[1].m.wall;
    std::printf("  goal: engine wall <= 0.5 x aria2c: %.2fx -> %s\n", ratio, ::bench::goal(ratio <= 0.5));
  }
  if (throttled) {
    const auto slow = scenario("throttled (limit_rate " + limit + " per connection)", limit);
    if (!slow.empty()) {
      const std::uint64_t segments = fetch::plan_segments(size).size();
      const double bound = static_cast<double>(size) /
                           (static_cast<double>(segments) * static_cast<double>(rate_bytes(limit)));
      const double ratio = slow[0].m.wall / bound;
      std::printf("  rate bound for %llu connections: %.2f s; engine wall / bound = %.2fx -> %s "
                  "(goal <= 1.1x)\n",
                  static_cast<unsigned long long>(segments), bound, ratio, ::bench::goal(ratio <= 1.1));
      // The transfer alone, without the SHA-256 pass that follows it.
      const std::string& out = slow[0].m.output;
      if (const auto at = out.find("transfer "); at != std::string::npos) {
        const double transfer = std::strtod(out.c_str() + at + 9, nullptr);
        std::printf("  transfer alone / bound = %.2fx\n", transfer / bound);
      }
    }
  }
  fs::remove_all(work);
  // A run that failed says so first; one that ran and missed a goal ends
  // with the status scripts/bench reads as "goal missed".
  if (status == 0 && ::bench::goal_missed()) return ::bench::kGoalMissedStatus;
  return status;
}
