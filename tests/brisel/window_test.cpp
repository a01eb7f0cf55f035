// The framework in a real window, against hostile frames and a careless
// page: two starts of the probe application (every check in one page load,
// and a flow of page loads), whose page prints one line per check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <veltrane/common/spawn.hpp>

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  veltrane::process::RunOutput output;
  std::string all;  // standard output and standard error together
  fs::path home;    // the probe's own home folder
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The probes' home folders, removed when the tests are done.
struct Homes {
  std::vector<fs::path> paths;
  ~Homes() {
    std::error_code ec;
    for (const auto& p : paths) fs::remove_all(p, ec);
  }
};

Homes& homes() {
  static Homes h;
  return h;
}

// Whether the probe's home has a cache folder it can use.
enum class CacheFolder { Usable, NotAFolder };

// One start of the probe in a home of its own, which holds a file in the
// home folder and one in the download folder that no download may touch.
// With CacheFolder::NotAFolder, `~/.cache` is a regular file (and no
// XDG_CACHE_HOME points elsewhere), and the probe's temporary folder is
// `~/tmp`.
ProbeRun run_probe(const std::string& page, CacheFolder cache = CacheFolder::Usable) {
  ProbeRun r;
  std::string tmpl = (fs::temp_directory_path() / "brisel-probe-XXXXXX").string();
  Homes& sweep = homes();
  r.home = ::mkdtemp(tmpl.data());
  sweep.paths.push_back(r.home);
  fs::create_directories(r.home / "Downloads");
  write_file(r.home / "existing.txt", "precious too");
  write_file(r.home / "Downloads" / "existing.txt", "precious");

  veltrane::process::SpawnOptions options;
  options.argv = {WINDOW_RUN, BRISEL_WINDOW_PROBE};
  options.group = veltrane::process::Group::Own;
  options.env_set = {{"HOME", r.home.string()},
                     {"XDG_CONFIG_HOME", (r.home / ".config").string()},
                     {"XDG_DATA_HOME", (r.home / ".local" / "share").string()},
                     {"PROBE_PAGE", page}};
  if (cache == CacheFolder::Usable) {
    options.env_set.emplace_back("XDG_CACHE_HOME", (r.home / ".cache").string());
  } else {
    write_file(r.home / ".cache", "not a folder");
    fs::create_directories(r.home / "tmp");
    options.env_unset.push_back("XDG_CACHE_HOME");
    options.env_set.emplace_back("TMPDIR", (r.home / "tmp").string());
  }
  auto out = veltrane::process::run(options, std::chrono::seconds(150));
  if (out) {
    r.output = *out;
    r.all = out->out + "\n" + out->err;
  } else {
    r.all = "could not start the probe: " + out.error();
  }
  return r;
}


bool has_line(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void expect_checks(const ProbeRun& run, std::initializer_list<const char*> checks) {
  for (const char* check : checks) {
    SCOPED_TRACE(check);
    EXPECT_TRUE(has_line(run.all, std::string("PROBE ") + check + " ok"));
  }
}

// Page script that bends JSON.stringify, Object.prototype.toJSON, the event
// plumbing and the handler before the first call learns no key; a foreign
// frame handed every candidate cannot reach the message handler at all.
void check_key_cannot_be_taken(const ProbeRun& run) {
  expect_checks(run, {"key_not_exposed", "stolen_key_refused"});
}

// A keyless 50 MB message from a foreign frame never reaches the native side.
void check_keyless_flood(const ProbeRun& run) {
  expect_checks(run, {"keyless_flood_refused"});
  EXPECT_FALSE(has_line(run.all, "refused a command call from a caller without the page key"));
}

// 50,000-deep arguments and answers are refused with a clear error; the
// program lives on.
void check_deep_messages(const ProbeRun& run) {
  expect_checks(run, {"deep_argument_refused", "deep_answer_refused", "deep_within_limit_answered"});
  EXPECT_EQ(run.output.status.signal, 0);
}

// 10,000 asynchronous calls in flight are all answered with no more threads
// than the pool's ceiling.
void check_pool_ceiling(const ProbeRun& run) {
  expect_checks(run, {"flood_of_calls_bounded"});
}

// No foreign frame writes a file; the page's own save fallback is kept
// under a fresh name, and no existing file is replaced or removed.
void check_downloads(const ProbeRun& run) {
  expect_checks(run, {"own_download_kept", "foreign_downloads_refused"});
  EXPECT_TRUE(has_line(run.all, "[brisel] refused a download from http://127.0.0.1:"));
  EXPECT_TRUE(has_line(run.all, "[brisel] refused a download from blob:http://127.0.0.1:"));
  EXPECT_EQ(read_file(run.home / "existing.txt"), "precious too");
  EXPECT_EQ(read_file(run.home / "Downloads" / "existing.txt"), "precious");
  EXPECT_EQ(read_file(run.home / "Downloads" / "existing (1).txt"), "ours");
  std::vector<std::string> downloads;
  for (const auto& entry : fs::directory_iterator(run.home / "Downloads")) {
    downloads.push_back(entry.path().filename().string());
  }
  std::sort(downloads.begin(), downloads.end());
  EXPECT_EQ(downloads, (std::vector<std::string>{"existing (1).txt", "existing.txt"}));
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(run.home, ec)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "profile" && name != "escape.sh" && name != "evil.desktop") << entry.path();
  }
}

// Every way of sending the top frame to another origin is refused before a
// request reaches the other server, and logged with the origin only.
void check_foreign_navigations(const ProbeRun& run) {
  expect_checks(run, {"navigations_refused_before_request"});
  EXPECT_FALSE(has_line(run.all, "[hostile] GET /top/"));
  EXPECT_FALSE(has_line(run.all, "[hostile] POST /top/"));
  EXPECT_FALSE(has_line(run.all, "[hostile] GET /elsewhere"));
}

// One start of the probe runs every check of a single page load (a start
// costs seconds, so the checks share it).
TEST(BriselWindow, PageChecksPassAndCloseEndsTheLoop) {
  const ProbeRun run = run_probe("index.html");
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  // The page closes its window when done: the loop ends, the exit event runs,
  // and the process leaves with status 0.
  EXPECT_EQ(run.output.status.code, 0);
  EXPECT_TRUE(has_line(run.all, "PROBE done"));
  EXPECT_TRUE(has_line(run.all, "[probe] window main destroyed"));
  EXPECT_TRUE(has_line(run.all, "[probe] exit event"));

  expect_checks(run, {
      "bridge_present",        "sync_answer",          "plain_string_error",
      "unknown_command",       "throwing_body_answers", "unknown_plugin_command",
      "dropped_answer_rejects", "async_not_starved",    "async_either_order",
      "many_in_flight",        "channel_before_answer", "worker_event",
      "subframe_refused",      "other_origin_refused",  "navigation_refused",
      "asset_table",           "batch_answers",        "offers_bounded",
  });
  EXPECT_FALSE(has_line(run.all, " FAIL "));
  // Refusals are logged without the refused page's path.
  EXPECT_TRUE(has_line(run.all, "[brisel] refused navigation away from the application to http://127.0.0.1:"));
  // (WebKit's own console notes name the address; our log lines do not.)
  for (const auto& line : lines_with(run.all, "[brisel] refused")) {
    EXPECT_EQ(line.find("/elsewhere"), std::string::npos) << line;
    EXPECT_EQ(line.find("/top/"), std::string::npos) << line;
    EXPECT_EQ(line.find("/attach/"), std::string::npos) << line;
  }
  // Hostile frames and a careless page, one weakness at a time.
  {
    SCOPED_TRACE("check_key_cannot_be_taken");
    check_key_cannot_be_taken(run);
  }
  {
    SCOPED_TRACE("check_keyless_flood");
    check_keyless_flood(run);
  }
  {
    SCOPED_TRACE("check_deep_messages");
    check_deep_messages(run);
  }
  {
    SCOPED_TRACE("check_pool_ceiling");
    check_pool_ceiling(run);
  }
  {
    SCOPED_TRACE("check_downloads");
    check_downloads(run);
  }
  {
    SCOPED_TRACE("check_foreign_navigations");
    check_foreign_navigations(run);
  }
}

// A careless page that blanks the window is refused and logged, and our page
// is back; a reload gives the page a key of its own and calls work on.
TEST(BriselWindow, AboutBlankIsRefusedAndEveryLoadHasItsOwnKey) {
  const ProbeRun run = run_probe("index.html?flow=reload");
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  EXPECT_EQ(run.output.status.code, 0);
  expect_checks(run, {"about_blank_refused", "calls_after_reload"});
  EXPECT_FALSE(has_line(run.all, " FAIL "));
  EXPECT_TRUE(has_line(run.all, "[brisel] refused navigation away from the application to about:"));
  // The first load, our page back after about:blank, and the reload.
  EXPECT_GE(count(run.all, "[brisel] a new page key for window main"), 3u);
}

// Long calls running for seconds while the page makes thousands of short
// calls (alone, together in one turn, from inside an event handler, while
// events stream in and the main thread is now and then busy): every promise
// settles, with its own answer.
TEST(BriselWindow, LongCallsInFlightCostNoCallItsAnswer) {
  const ProbeRun run = run_probe("index.html?flow=inflight");
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  EXPECT_EQ(run.output.status.code, 0);
  expect_checks(run, {"every_call_settles_with_its_answer"});
  EXPECT_FALSE(has_line(run.all, " FAIL "));
  EXPECT_TRUE(has_line(run.all, "PROBE done"));
}

// A home whose cache folder cannot be made (`~/.cache` is a file, as a
// read-only or full home or a folder left to another user would have it):
// the application starts all the same, its navigation filter, compiled in a
// private temporary folder, still refuses every foreign top navigation
// before a request leaves, and that folder is gone when the loop has ended.
TEST(BriselWindow, WithoutAUsableCacheFolderTheFilterStillHoldsTheTopFrame) {
  const ProbeRun run = run_probe("index.html?flow=navigations", CacheFolder::NotAFolder);
  SCOPED_TRACE(run.all);
  ASSERT_FALSE(run.output.timed_out);
  EXPECT_EQ(run.output.status.code, 0);
  EXPECT_TRUE(has_line(run.all, "PROBE done"));
  EXPECT_FALSE(has_line(run.all, " FAIL "));
  EXPECT_TRUE(has_line(run.all, "[brisel] the cache folder cannot hold the navigation filter"));
  check_foreign_navigations(run);
  EXPECT_EQ(read_file(run.home / ".cache"), "not a folder");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(run.home / "tmp", ec)) {
    EXPECT_NE(entry.path().filename().string().rfind("brisel-filter-", 0), 0u) << entry.path();
  }
}

}  // namespace
