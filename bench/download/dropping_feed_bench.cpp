// The installer's download on a feed that misbehaves, beside a `curl -C -`
// loop (curl again, at once, until it succeeds, as a script would) and
// aria2c when it is installed: the same file from the same loopback server
// (tests/installer/test_http_server.hpp), with the requests each one made
// and its wall time. Rows:
//
//   40 kB, cut every 10 kB          one stream; 4 requests each
//   3 MB, cut every 10 kB           one stream; 300 requests each
//   48 MiB, cut every 250 kB        two segments for the installer
//   40 kB, one byte per connection  the installer gives up after six
//                                   requests; the loop is stopped at 200
//   40 kB dripping at 20 B/s        the installer's rate floor; curl's
//                                   --speed-limit 1000 --speed-time the same
//   48 MiB, every GET 503           one retry budget for both segments; the
//                                   loop is stopped at six tries
//   40 kB, cut every 10 kB, and     a new ETag every answer; two ETags by
//   the file's copy changing        turns; a Last-Modified that moves: the
//                                   installer resumes without If-Range from
//                                   the copy's second change, the SHA-256
//                                   decides
//   40 kB, cut every 10 kB, Range   every resume starts again from byte 0:
//   ignored                         the installer gives up after six that got
//                                   no further; the loop is stopped at 200
//   48 MiB, cut every 1 MiB, a new  segments; the first answer from byte 0
//   ETag every answer               turns the download into one stream
//   48 MiB, cut every 1 MiB, Range  segments that meet a server that does not
//   ignored                         resume; the loop is stopped at 200
//   40 kB, cut every 10 kB, a       a 200 that names the very ETag sent in
//   broken If-Range                 If-Range: later resumes go without it
//   144 MiB, two backends' ETags    no SHA-256 for the installer (every
//   by turns, no SHA-256            ranged request asks with If-Range, and the
//                                   first answer of the other backend turns
//                                   the download into one stream); curl and
//                                   aria2c check the SHA-256 as always
//   40 kB at 20 kB/s, Range         the refill of the bytes held counts
//   ignored, one drop at 30 kB      for the rate floor (stretch as the drip
//                                   row's); curl -C - and aria2c do not
//                                   take a 200 to a resume: the loop is
//                                   stopped at 200
//
// The installer's job runs in this process with its own waits, except, in
// the drip row only, the stretch of the rate floor, which --floor-window
// sets (default 10 s, so that the row ends in seconds; the installer's is
// 120 s, which the other rows keep). Loopback only;
// the files live in a temporary folder and are deleted at the end. aria2
// is for this benchmark only (not in scripts/setup); without it its rows
// are skipped.
//
// Usage: installer_dropping_feed_bench [--floor-window SECONDS] [--dir D]
// (arguments of Google Benchmark, which scripts/bench passes, are ignored)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "one_artifact_engine.hpp"
#include "real_server.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/jobs/jobs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltrane;
using namespace veltrane::installer;
using Clock = std::chrono::steady_clock;
using testing::FileBehaviour;
using testing::TestHttpServer;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Outcome {
  bool ok = false;
  std::string note;  // why it failed
  int requests = 0;
  double wall = 0;
};

// The installer's artifact job for `url` into a sandbox of its own.
Outcome run_installer(TestHttpServer& server, const std::string& path, std::uint64_t size,
                      const std::string& sha, const fs::path& sandbox) {
  auto engine = bench::one_artifact_engine(server.url(path), size, sha, sandbox);
  const int before = server.requests(path, "GET");
  const auto start = Clock::now();
  auto jobs = engine::ensure_jobs(engine, "bench", false);
  if (jobs.size() != 1) return {};
  engine::start_job(engine, jobs[0]);
  jobs[0]->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, std::chrono::hours(1));
  Outcome out;
  out.wall = seconds_since(start);
  out.requests = server.requests(path, "GET") - before;
  const JobOutcome o = jobs[0]->outcome.get();
  out.ok = o.ready() != nullptr;
  if (const auto* failed = o.failed()) out.note = failed->message;
  return out;
}

// A shell command; its exit status.
int shell(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command run by `shell`, measured against the server's log.
Outcome run_command(TestHttpServer& server, const std::string& path, const std::string& script,
                    const std::vector<std::string>& args) {
  const int before = server.requests(path, "GET");
  const auto start = Clock::now();
  const int rc = shell(script, args);
  Outcome out;
  out.wall = seconds_since(start);
  out.requests = server.requests(path, "GET") - before;
  out.ok = rc == 0;
  if (!out.ok) out.note = "exit status " + std::to_string(rc);
  return out;
}

// curl -C - again and again, at once, until it succeeds or has run `tries`
// times; then the file's SHA-256 must be `sha`.
constexpr const char* kCurlLoop =
    "n=0; rm -f \"$1\"; until curl -sS -f -C - -o \"$1\" $4 \"$2\" 2>/dev/null; do n=$((n+1)); "
    "[ \"$n\" -ge \"$3\" ] && exit 1; done; [ \"$(sha256sum \"$1\" | cut -c1-64)\" = \"$5\" ]";

std::string cut(std::string text, std::size_t max = 90) {
  if (text.size() > max) text = text.substr(0, max - 3) + "...";
  return text;
}

void print_row(const std::string& who, const Outcome& o) {
  std::printf("  %-34s %-8s %6d requests %9.2f s  %s\n", who.c_str(), o.ok ? "done" : "failed",
              o.requests, o.wall, cut(o.note).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double floor_window = 10;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--floor-window" && i + 1 < argc) floor_window = std::atof(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
  }
  std::string pattern = (base / "veltrane-dropping-feed.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const bool have_curl = !testing::find_program({"/usr/bin/curl", "/usr/local/bin/curl"}).empty();
  const bool have_aria2 = !testing::find_program({"/usr/bin/aria2c", "/usr/local/bin/aria2c"}).empty();
  if (!have_aria2) std::printf("aria2c not found: its rows are skipped (aria2 is for this benchmark only)\n");

  std::printf("the installer's waits as shipped; in the drip row the rate floor's stretch is %.0f s (120 s "
              "shipped)\n",
              floor_window);

  TestHttpServer server;
  constexpr std::uint64_t MiB = 1 << 20;
  struct Scenario {
    const char* title;
    std::uint64_t size;
    FileBehaviour behaviour;
    int curl_tries;           // the loop stops after this many
    std::string curl_extra;   // more curl options
    std::string aria2_extra;  // more aria2c options
    bool short_floor = false;  // the floor's stretch of --floor-window
    bool installer_sha = true;  // the installer's job gets the SHA-256
  };
  const std::string window = std::to_string(static_cast<long>(floor_window));
  const std::vector<Scenario> scenarios = {
      {"40 kB, cut every 10 kB", 40'000, FileBehaviour{.fault_times = -1, .cut_after = 10'000}, 1000, "", ""},
      {"3 MB, cut every 10 kB", 3'000'000, FileBehaviour{.fault_times = -1, .cut_after = 10'000}, 1000, "", ""},
      {"48 MiB, cut every 250 kB", 48 * MiB, FileBehaviour{.fault_times = -1, .cut_after = 250'000}, 1000, "", ""},
      {"40 kB, one byte per connection", 40'000, FileBehaviour{.fault_times = -1, .cut_after = 1}, 200, "",
       "--max-tries=200"},
      {"40 kB dripping at 20 B/s", 40'000, FileBehaviour{.throttle = 20, .chunk = 1}, 1,
       "--speed-limit 1000 --speed-time " + window, "--lowest-speed-limit=1K --max-tries=1", true},
      {"48 MiB, every GET 503", 48 * MiB, FileBehaviour{.fault_times = -1, .fault_status = 503}, 6, "",
       "--max-tries=6"},
      {"40 kB, cut every 10 kB, a new ETag every answer", 40'000,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1}, 1000, "", ""},
      {"40 kB, cut every 10 kB, two ETags by turns", 40'000,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = 2}, 1000, "", ""},
      {"40 kB, cut every 10 kB, a Last-Modified that moves", 40'000,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1, .dated_copies = true}, 1000, "", ""},
      {"40 kB, cut every 10 kB, Range ignored", 40'000,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = 10'000}, 200, "", "--max-tries=200"},
      {"48 MiB, cut every 1 MiB, a new ETag every answer", 48 * MiB,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = -1}, 1000, "", ""},
      {"48 MiB, cut every 1 MiB, Range ignored", 48 * MiB,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = MiB}, 200, "", "--max-tries=200"},
      {"40 kB, cut every 10 kB, a broken If-Range", 40'000,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .etag = "\"x\"", .broken_if_range = true}, 1000, "",
       ""},
      {"144 MiB, two backends' ETags by turns, no SHA-256 for the installer", 3 * 48 * MiB,
       FileBehaviour{.copies = 2}, 1000, "", "", false, false},
      {"40 kB at 20 kB/s, Range ignored, one drop at 30 kB", 40'000,
       FileBehaviour{.ignore_range = true, .throttle = 20'000, .fault_times = 1, .cut_after = 30'000, .chunk = 500,
                     .etag = "\"x\""},
       200, "", "--max-tries=200", true},
  };
  int n = 0;
  for (const auto& s : scenarios) {
    const std::string path = "/f" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 100 + n++;
    server.add_file(path, s.size, seed, s.behaviour);
    const fs::path reference = work / "reference.bin";
    {
      std::FILE* f = std::fopen(reference.c_str(), "wb");
      for (std::uint64_t at = 0; at < s.size; at += MiB) {
        const std::string bytes = testing::seeded_bytes(seed, at, static_cast<std::size_t>(std::min(MiB, s.size - at)));
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      std::fclose(f);
    }
    JobProgress progress;
    const std::string sha = fetch::hash_file(reference, progress).value_or("");
    fs::remove(reference);

    fetch::Timing timing;
    if (s.short_floor) timing.rate_window = std::chrono::milliseconds(static_cast<long>(floor_window * 1000));
    fetch::set_timing(timing);
    std::printf("%s\n", s.title);
    print_row(s.installer_sha ? "installer job" : "installer job (no SHA-256)",
              run_installer(server, path, s.size, s.installer_sha ? sha : "", work / ("sandbox" + std::to_string(n))));
    fs::remove_all(work / ("sandbox" + std::to_string(n)));
    server.wait_bodies_sent();
    if (have_curl) {
      server.set_behaviour(path, s.behaviour);  // faults counted afresh (`fault_times`)
      const fs::path out = work / "curl.bin";
      print_row("curl -C - loop" + std::string(s.curl_extra.empty() ? "" : " (speed limit)"),
                run_command(server, path, kCurlLoop,
                            {out.string(), server.url(path), std::to_string(s.curl_tries), s.curl_extra, sha}));
      fs::remove(out);
      server.wait_bodies_sent();
    }
    if (have_aria2) {
      server.set_behaviour(path, s.behaviour);
      const fs::path out = work / "aria2.bin";
      const std::string script =
          "aria2c -q -x1 -s1 --retry-wait=0 --allow-overwrite=true --auto-file-renaming=false "
          "--file-allocation=none --checksum=sha-256=\"$3\" -d \"$1\" -o aria2.bin " +
          (s.aria2_extra.empty() ? std::string("--max-tries=0") : s.aria2_extra) + " \"$2\"";
      print_row("aria2c -c", run_command(server, path, script, {work.string(), server.url(path), sha}));
      fs::remove(out);
      server.wait_bodies_sent();
    }
  }
  server.stop();
  fs::remove_all(work);
  return 0;
}
