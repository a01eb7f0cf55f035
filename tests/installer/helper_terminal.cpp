// The terminal installer run as the whole program: the listing offline, a
// whole install from a loopback feed (live manifest, tiny artifacts with
// their real checksums, the daemon's health and job addresses on a loopback
// stand-in), the package transaction retried together with its partner, a
// failing download, an interactive run under a pseudo-terminal, provider
// keys kept out of the process's argument list and out of every output, and
// runs stopped while a model file drips: by SIGINT, SIGTERM or SIGHUP, by two
// signals at once, by a pseudo-terminal that hangs up, and with an output
// that takes nothing more.
//
// Outside programs are stand-ins first on PATH (tests/support/recording-
// standin): `id` says root, so the privileged helper starts directly and runs
// the stand-in apt-get. Every folder lies in the test's sandbox; the system's
// /var/lib/veltrane is compared before and after each test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper_support.hpp"
#include "standin_bin.hpp"
#include "running_output.hpp"
#include "terminal_support.hpp"
#include "test_http_server.hpp"
#include "test_env.hpp"
#include "test_feed_manifest.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/sealed.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace process = veltrane::process;
namespace sealed = veltrane::sealed;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);
const fs::path kSystemState = "/var/lib/veltrane";

std::string rule() {
  std::string r;
  for (int i = 0; i < 56; ++i) r += "─";
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The first line that starts with `prefix`, or nothing.
std::optional<std::string> line_starting(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return std::nullopt;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string read_all(int fd) {
  std::string all;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

// Whether all of `text` fits `pattern`, where "#" stands for one or more
// digits and "*" for any run of characters (possibly none). The depth of the
// search is bounded by the pattern, not the text.
bool fits(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  const char p = pattern.front();
  const std::string_view rest = pattern.substr(1);
  if (p == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (fits(text.substr(i), rest)) return true;
    }
    return false;
  }
  if (p == '#') {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
      ++n;
      if (fits(text.substr(n), rest)) return true;
    }
    return false;
  }
  return !text.empty() && text.front() == p && fits(text.substr(1), rest);
}

// The summary lines the terminal ends with, and its profile line.
constexpr const char* kReady = "  Ready in #m ##s.";
// After a download that failed its checksum, and so was deleted.
constexpr const char* kFinishedDeleted =
    "  Finished with errors after #m ##s — the download of * failed its checksum and was deleted: "
    "rerun to download it again.";
bool is_profile_line(const std::string& line) {
  return fits(line, "  * · # cores · # GB · *") || fits(line, "  * · null cores · # GB · *");
}

// One artifact the feed serves and the manifest lists.
struct Art {
  Art(std::string f, std::string b, std::string m, std::string l)
      : file(std::move(f)), bytes(std::move(b)), method(std::move(m)), label(std::move(l)) {}
  std::string file;
  std::string bytes;
  std::string method;
  std::string label;
  bool with_sha = true;
  std::optional<std::string> wrong_sha;  // listed instead of the real one
  std::uint64_t bytes_per_second = 0;
  std::string url;  // where it is served when not on the feed
};

struct Comp {
  std::string id;
  std::string name;
  std::string tagline;
  bool required = false;
  bool default_ = true;
  bool background = false;
  int priority = 50;
  std::vector<std::string> requires_;
  std::optional<std::string> fallback;
  std::vector<Art> artifacts;
  bool health_step = false;
};

class TerminalInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_.as_root(true);
    fs::create_directories(sandbox_ / "payload");
    write_text(data() / "proxy-token", "tok-123\n");
    daemon_.route("/health", {200, R"({"ok":true})", "application/json", 0});
    daemon_.route("/v1/jobs", {202, R"({"id":"job_x","status":"queued","estimated_start":null})",
                               "application/json", 0});

    // The built-in component ids and names, with tiny artifacts. The lanes
    // and the paint packages are never chosen in these tests.
    comps_ = {
        {"runtime", "Orvalis + runtime", "veltrane runtime", true, true, false, 10, {},
         "media-runtime",
         {{"veltrane-runtime_1.5.1-1_test.deb", contents("runtime deb", 3000), "deb",
           "veltrane-runtime 1.5.1 · core daemon"},
          {"Orvalis_1.5.1_test.deb", contents("cockpit deb", 2000), "deb", "Orvalis 1.5.1 · cockpit"}},
         true},
        {"starter-brain", "Starter brain", "Llama 3.2 1B — answers before the big models land",
         false, true, false, 20, {}, std::nullopt,
         {{"starter.gguf", contents("starter model", 4000), "store",
           "Llama 3.2 1B Instruct · Q4_K_M"}},
         false},
        {"memory-index", "Memory index", "nomic-embed v1.5 — recall across nights", false, true,
         false, 21, {}, std::nullopt,
         {{"memory.gguf", contents("memory model", 1500), "store", "nomic-embed-text v1.5 · Q8_0"}},
         false},
        {"lane-qwen35", "Qwen 3.6 35B-A3B", "lane", false, false, true, 30, {}, std::nullopt,
         {{"qwen.gguf", contents("qwen", 100), "store", "qwen"}}, false},
        {"lane-gptoss", "gpt-oss 20B", "lane", false, false, true, 31, {}, std::nullopt,
         {{"gptoss.gguf", contents("gptoss", 100), "store", "gptoss"}}, false},
        {"lane-llama3b", "Llama 3.2 3B", "lane", false, false, true, 32, {}, std::nullopt,
         {{"llama3b.gguf", contents("llama3b", 100), "store", "llama3b"}}, false},
        {"media-runtime", "Media studio", "Image · video · speech · music · 3D engines — 5.1 GB",
         false, false, true, 50, {}, std::nullopt,
         {{"veltrane-media-runtime_1.5.1-1_test.deb", contents("media deb", 2500), "deb",
           "veltrane-media-runtime 1.5.1"}},
         false},
        {"paint-3d", "3D Paint", "paint", false, false, true, 60, {"media-runtime"}, std::nullopt,
         {{"paint-a_test.deb", contents("paint a", 100), "deb", "a"},
          {"paint-b_test.deb", contents("paint b", 100), "deb", "b"}},
         false},
    };
  }

  void TearDown() override {
    // Nothing appeared, went or changed size under the system's state folder.
    EXPECT_EQ(listing(kSystemState), system_before_);
  }

  Comp& comp(const std::string& id) {
    for (auto& c : comps_) {
      if (c.id == id) return c;
    }
    throw std::runtime_error("no component " + id);
  }

  fs::path data() const { return sandbox_.path() / "data" / "Veltrane"; }
  fs::path models() const { return sandbox_.path() / "models"; }
  fs::path store() const { return data() / "keystore"; }
  fs::path cache() const { return sandbox_.path() / "cache" / "Veltrane" / "installer" / "DGX"; }

  // The live manifest for platform "dgx", schema 1, and its artifacts on the
  // feed.
  void publish() {
    json components = json::array();
    for (const auto& c : comps_) {
      json arts = json::array();
      for (const auto& a : c.artifacts) {
        json art = {{"file", a.file},
                    {"size", a.bytes.size()},
                    {"method", a.method},
                    {"label", a.label}};
        if (a.wrong_sha) {
          art["sha256"] = *a.wrong_sha;
        } else if (a.with_sha) {
          art["sha256"] = sha256_of(a.bytes);
        }
        if (a.method == "store") art["dest"] = "{models}";
        if (!a.url.empty()) art["url"] = a.url;
        arts.push_back(art);
        feed_.route("/DGX/" + a.file, {200, a.bytes, "application/octet-stream", a.bytes_per_second});
      }
      json j = {{"id", c.id},         {"name", c.name},         {"tagline", c.tagline},
                {"required", c.required}, {"default", c.default_}, {"background", c.background},
                {"priority", c.priority}, {"requires", c.requires_}, {"artifacts", arts}};
      if (c.fallback) j["fallbackWith"] = *c.fallback;
      if (c.health_step) {
        j["post"] = json::array(
            {{{"label", "Waking the runtime"}, {"health", daemon_.url("/health")}, {"timeoutSec", 5}}});
      }
      components.push_back(j);
    }
    json m = test_feed_manifest({.models = models(), .components = components});
    m["launch"] = {{"label", "Open Orvalis"}, {"linux", json::array({"{data}/no-such-app"})}};
    m["keys"] = {{"providers", json::array({{{"id", "anthropic"}}})},
                 {"stores", json::array({{{"format", "vtke"},
                                          {"dir", "{data}/keystore"},
                                          {"afterWrite", json::array({"systemctl", "restart", "veltraned"})},
                                          {"afterWriteElevated", true}}})}};
    m["mission"] = {{"api", daemon_.url("/v1/jobs")},
                    {"health", daemon_.url("/health")},
                    {"tokenFile", "{data}/proxy-token"},
                    {"window", "quiet"},
                    {"file", "{data}/first-mission.json"}};
    const std::string body = m.dump();
    // Slow: about 3 s for the whole manifest.
    feed_.route("/DGX/manifest.json",
                {200, body, "application/json", slow_manifest_ ? body.size() / 3 + 1 : 0});
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"VELTRANE_SANDBOX", sandbox_.str()},
            {"VELTRANE_INSTALLERS_URL", feed_.base() + "/"},
            {"VELTRANE_PAYLOAD_DIR", (sandbox_ / "payload").string()},
            {"HOME", (sandbox_ / "home").string()},
            {"SHELL", "/bin/sh"},
            {"TERM", "xterm"}};
  }
  static std::vector<std::string> unset() {
    return {"VELTRANE_OFFLINE", "APPIMAGE", "DISPLAY", "WAYLAND_DISPLAY", "SUDO_USER",
            "PKEXEC_UID", "VELTRANE_AUTOPLAY"};
  }

  process::SpawnOptions options(const std::vector<std::string>& args) const {
    process::SpawnOptions o;
    o.argv = {kInstaller};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env_set = env();
    o.env_unset = unset();
    o.group = process::Group::Own;
    return o;
  }

  process::RunOutput run(const std::vector<std::string>& args,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto o = options(args);
    o.env_set.insert(o.env_set.end(), extra.begin(), extra.end());
    auto out = process::run(o, kRunLimit);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    EXPECT_FALSE(out->timed_out) << out->out << out->err;
    return *out;
  }

  // The .deb paths of each apt-get call, in order.
  std::vector<std::vector<std::string>> apt_calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : bin_.calls_of("apt-get")) {
      std::vector<std::string> debs;
      for (const auto& arg : call) {
        if (arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".deb") == 0) debs.push_back(arg);
      }
      out.push_back(debs);
    }
    return out;
  }
  std::string in_cache(const std::string& file) const { return (cache() / file).string(); }

  // The header every terminal run starts with.
  static void expect_header(const std::vector<std::string>& lines, const std::string& edition) {
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "  ORVALIS · " + edition);
    EXPECT_EQ(lines[2], "  " + rule());
    EXPECT_TRUE(is_profile_line(lines[3])) << lines[3];
  }

  // Everything the test can see of a run: its outputs and what the stand-ins
  // recorded.
  std::string everything_seen(const process::RunOutput& r) const {
    return r.out + r.err + read_text(bin_.path() / "calls.log") + read_text(bin_.path() / "meta.log");
  }

  const std::optional<std::vector<std::string>> system_before_ = listing(kSystemState);
  TempDir sandbox_;
  StandinBin bin_{{"id", "apt-get", "dpkg", "systemctl", "sudo", "pkexec", "xdg-open"}};
  RouteServer feed_;
  RouteServer daemon_;
  std::vector<Comp> comps_;
  bool slow_manifest_ = false;  // the feed sends the manifest in about 3 s
};

// ------------------------------------------------------------------ listing

// Offline the built-in manifest is listed: one row per built-in component in
// its order, "{id:<22} {tag:<12} {size:<18} {name}". The profile line and the
// tags of the two lanes with a memory floor depend on the machine.
TEST_F(TerminalInstaller, ListOfflineShowsTheBuiltInComponents) {
  auto r = run({"--headless", "--list"}, {{"VELTRANE_OFFLINE", "1"}});
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(feed_.all_requests().empty()) << "offline, yet the feed was asked";

  const auto lines = lines_of(r.out);
  expect_header(lines, "DGX Spark Edition");
  std::size_t at = 4;
  if (at < lines.size() && lines[at].find(" GB free for models at ") != std::string::npos) {
    EXPECT_TRUE(fits(lines[at], "  # GB free for models at /var/lib/veltrane/models"))
        << lines[at];
    ++at;
  }
  while (at < lines.size() && lines[at].rfind("  ! ", 0) == 0) ++at;  // eligibility issues
  ASSERT_LT(at, lines.size());
  EXPECT_EQ(lines[at++], "");

  struct Row {
    const char* id;
    const char* tag;  // nullptr: depends on the machine's memory
    const char* size;
    const char* name;
  };
  const Row rows[] = {
      {"runtime", "required", "112 MB download", "Orvalis + runtime"},
      {"starter-brain", "recommended", "808 MB download", "Starter brain"},
      {"memory-index", "recommended", "146 MB download", "Memory index"},
      {"lane-qwen35", nullptr, "22.9 GB download", "Qwen 3.6 35B-A3B"},
      {"lane-gptoss", nullptr, "12.1 GB download", "gpt-oss 20B"},
      {"lane-llama3b", "recommended", "2.0 GB download", "Llama 3.2 3B"},
      {"media-runtime", "recommended", "5.1 GB download", "Media studio"},
      {"paint-3d", "recommended", "10.6 GB download", "3D Paint"},
  };
  ASSERT_EQ(lines.size(), at + std::size(rows)) << r.out;
  auto pad = [](std::string s, std::size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
  };
  for (const auto& row : rows) {
    const std::string& got = lines[at++];
    if (row.tag != nullptr) {
      EXPECT_EQ(got, "  " + pad(row.id, 22) + " " + pad(row.tag, 12) + " " + pad(row.size, 18) +
                         " " + row.name);
    } else {
      const std::string a = "  " + pad(row.id, 22) + " " + pad("recommended", 12) + " " +
                            pad(row.size, 18) + " " + row.name;
      const std::string b = "  " + pad(row.id, 22) + " " + pad("optional", 12) + " " +
                            pad(row.size, 18) + " " + row.name;
      EXPECT_TRUE(got == a || got == b) << got;
    }
  }
  // Nothing was committed: no download folder, no model folder.
  EXPECT_FALSE(fs::exists(sandbox_ / "cache" / "Veltrane" / "installer" / "DGX"));
  EXPECT_TRUE(bin_.calls_of("apt-get").empty());
}

// As root, the listing of the built-in manifest (whose models folder is the
// system's /var/lib/veltrane/models) creates nothing under /var/lib. The
// run sees an empty /var/lib of its own (a private mount namespace with a
// fresh tmpfs there), so the check holds whatever the machine holds.
TEST_F(TerminalInstaller, ListAsRootCreatesNothingInTheSystemFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  {
    // A container may refuse new mount namespaces or mounts in them.
    process::SpawnOptions probe;
    probe.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs tmpfs /var/lib"};
    probe.env_set = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    auto can = process::run(probe, kRunLimit);
    if (!can || can->status.code != 0) GTEST_SKIP() << "no private mount here";
  }
  auto o = options({});
  o.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs tmpfs /var/lib || exit 1\n"
            "\"$0\" \"$@\" > /dev/null; rc=$?\n"
            "find /var/lib -mindepth 1\n"
            "exit $rc",
            kInstaller, "--headless", "--list"};
  o.env_set.emplace_back("VELTRANE_OFFLINE", "1");
  o.env_set.emplace_back("PATH", bin_.path().string() + ":" + (bin_.root() / "tools").string() +
                                     ":/usr/sbin:/usr/bin:/sbin:/bin");
  auto r = process::run(o, kRunLimit);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status.code, 0) << r->err;
  EXPECT_EQ(r->out, "") << "created under /var/lib";
}

// With a feed, the boot adopts its manifest: the sizes and tags come from
// it, the models folder from its `locations`, and nothing is fetched but the
// manifest.
TEST_F(TerminalInstaller, ListWithALoopbackFeedUsesItsManifest) {
  publish();
  auto r = run({"--list"});
  EXPECT_EQ(r.status.code, 0) << r.err;
  const auto lines = lines_of(r.out);
  expect_header(lines, "DGX Spark Edition");
  for (const auto& l : lines) {
    if (l.find(" GB free for models at ") != std::string::npos) {
      EXPECT_EQ(l.substr(l.find(" at ") + 4), models().string());
    }
  }
  // The boot's sizes and recommendations: the feed's files are tiny, and
  // its media studio is not a default.
  for (const char* row : {"  runtime                required     0 MB download      Orvalis + runtime",
                          "  memory-index           recommended  0 MB download      Memory index",
                          "  media-runtime          optional     0 MB download      Media studio"}) {
    EXPECT_TRUE(has_line(lines, row)) << row << "\n" << r.out;
  }
  for (const auto& req : feed_.all_requests()) {
    EXPECT_EQ(req.path, "/DGX/manifest.json") << req.method;
  }
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_FALSE(fs::exists(cache()));
}

// ------------------------------------------------------------------ install

TEST_F(TerminalInstaller, WholeInstallFromALoopbackFeed) {
  publish();
  const std::string secret = "sk-test-" + std::to_string(::getpid()) + "-whole-install";
  const std::string mission = "Race every model on this machine and rank them";
  auto r = run({"--headless", "--yes", "--key", "anthropic=" + secret, "--mission",
                "  " + mission + "  "});
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escape sequences in piped output";
  EXPECT_EQ(everything_seen(r).find(secret), std::string::npos) << "the key was shown";

  const auto lines = lines_of(r.out);
  expect_header(lines, "DGX Spark Edition");
  EXPECT_TRUE(has_line(lines, "  ✓ [runtime] 2 packages installed")) << r.out;
  EXPECT_TRUE(line_starting(lines, "  ✓ [starter-brain] Llama 3.2 1B Instruct · Q4_K_M — ")) << r.out;
  EXPECT_TRUE(line_starting(lines, "  ✓ [memory-index] nomic-embed-text v1.5 · Q8_0 — ")) << r.out;
  EXPECT_TRUE(has_line(lines, "  ✓ [keys] 1 key(s) sealed into " + store().string())) << r.out;
  EXPECT_TRUE(has_line(lines, "  ✓ [mission] First night queued (job_x)")) << r.out;
  EXPECT_FALSE(line_starting(lines, "  ✗ ")) << r.out;
  EXPECT_FALSE(line_starting(lines, "  ! ")) << r.out;
  // The summary closes the output: a blank line, the time taken, and the
  // launch label of the built-in manifest.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "");
  EXPECT_TRUE(fits(lines[lines.size() - 2], kReady)) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "  Open Orvalis");

  // Files placed: the model files in the feed's models folder, the packages
  // handed to apt-get in one transaction by absolute path.
  EXPECT_EQ(read_text(models() / "starter.gguf"), comp("starter-brain").artifacts[0].bytes);
  EXPECT_EQ(read_text(models() / "memory.gguf"), comp("memory-index").artifacts[0].bytes);
  EXPECT_EQ(apt_calls(), (std::vector<std::vector<std::string>>{
                             {in_cache("veltrane-runtime_1.5.1-1_test.deb"),
                              in_cache("Orvalis_1.5.1_test.deb")}}));
  EXPECT_FALSE(fs::exists(models() / "qwen.gguf"));
  EXPECT_FALSE(fs::exists(cache() / "veltrane-media-runtime_1.5.1-1_test.deb"));

  // The key, sealed, and the daemon restarted after the write.
  const auto keys = veltrane::parse_json(read_text(store() / "keys.json"));
  ASSERT_TRUE(keys.has_value());
  ASSERT_TRUE(keys->is_object());
  EXPECT_EQ(keys->size(), 1u);
  const std::string sealed_value = keys->value("anthropic", std::string());
  ASSERT_EQ(sealed_value.rfind("vtke:v1:", 0), 0u) << sealed_value;
  const std::string raw_key = read_text(store() / "secret.key");
  ASSERT_EQ(raw_key.size(), sealed::kKeyBytes);
  sealed::Key key{};
  std::copy(raw_key.begin(), raw_key.end(), key.begin());
  auto opened = sealed::open(key, sealed_value.substr(8));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, secret);
  struct stat st {};
  ASSERT_EQ(::stat((store() / "keys.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(bin_.calls_of("systemctl"), (std::vector<Call>{{"systemctl", "restart", "veltraned"}}));

  // The mission: saved, then posted once to the daemon with its token.
  const auto saved = veltrane::parse_json(read_text(data() / "first-mission.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["mission"], mission);
  EXPECT_EQ((*saved)["platform"], "dgx");
  EXPECT_EQ((*saved)["source"], "installer");
  EXPECT_EQ((*saved)["window"], "quiet");
  EXPECT_TRUE((*saved)["createdAt"].is_number_unsigned());
  const auto posts = daemon_.requests("/v1/jobs");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(posts[0].headers.at("authorization"), "Bearer tok-123");
  EXPECT_EQ(posts[0].body,
            json({{"app", "installer"},
                  {"kind", "best_of_n"},
                  {"messages", json::array({{{"content", mission}, {"role", "user"}}})},
                  {"window", "quiet"}})
                .dump());
  EXPECT_FALSE(daemon_.requests("/health").empty());
}

// A download the feed refuses twice (503) is tried again, and the piped
// output says so each time, with the wait and its place among the five
// retries; the run then ends well.
TEST_F(TerminalInstaller, APipedRunSaysWhenADownloadIsRetried) {
  publish();
  feed_.fail_gets("/DGX/starter.gguf", 2);
  auto r = run({"--headless", "--yes"});
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  const auto lines = lines_of(r.out);
  std::vector<std::string> retries;
  for (const auto& line : lines) {
    if (line.rfind("  ! [starter-brain] ", 0) == 0) retries.push_back(line);
  }
  ASSERT_EQ(retries.size(), 2u) << r.out;
  EXPECT_TRUE(fits(retries[0], "  ! [starter-brain] starter.gguf: GET *: HTTP 503 — retrying in 800 ms (1 of 5)"))
      << retries[0];
  EXPECT_TRUE(fits(retries[1], "  ! [starter-brain] starter.gguf: GET *: HTTP 503 — retrying in 1.6 s (2 of 5)"))
      << retries[1];
  EXPECT_EQ(read_text(models() / "starter.gguf"), comp("starter-brain").artifacts[0].bytes);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(fits(lines[lines.size() - 2], kReady)) << r.out;
}

// The runtime's own transaction fails; with its partner selected, both are
// installed in one transaction (partner first) and the run succeeds.
TEST_F(TerminalInstaller, RuntimeTransactionRetriedWithItsPartner) {
  publish();
  // Two packages alone (the runtime's) are refused; three go through.
  bin_.script("apt-get",
              "n=0\n"
              "for a in \"$@\"; do case \"$a\" in *.deb) n=$((n+1));; esac; done\n"
              "if [ \"$n\" = 2 ]; then echo 'E: runtime needs the media packages' >&2; exit 100; fi\n");
  // Also: a blank mission is refused on standard error and the install goes
  // on; --models-dir moves the model files.
  const fs::path chosen = sandbox_ / "chosen-models";
  auto r = run({"--headless", "--yes", "--with", "media-runtime", "--mission", "   ",
                "--models-dir", " " + chosen.string() + " "});
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "  ! mission: Write a mission first\n");
  EXPECT_FALSE(fs::exists(data() / "first-mission.json"));
  EXPECT_TRUE(daemon_.requests("/v1/jobs").empty());
  EXPECT_EQ(read_text(chosen / "starter.gguf"), comp("starter-brain").artifacts[0].bytes);
  EXPECT_FALSE(fs::exists(models() / "starter.gguf"));
  const auto lines = lines_of(r.out);
  const auto warn = line_starting(lines, "  ! [runtime] ");
  ASSERT_TRUE(warn.has_value()) << r.out;
  EXPECT_NE(warn->find("apt-get exited with 100"), std::string::npos) << *warn;
  const std::string tail = " — retrying together with Media studio";
  EXPECT_TRUE(warn->size() > tail.size() && warn->compare(warn->size() - tail.size(), tail.size(), tail) == 0)
      << *warn;
  EXPECT_FALSE(line_starting(lines, "  ✗ ")) << r.out;
  EXPECT_TRUE(fits(lines.size() >= 2 ? lines[lines.size() - 2] : "", kReady)) << r.out;
  EXPECT_EQ(apt_calls(),
            (std::vector<std::vector<std::string>>{
                {in_cache("veltrane-runtime_1.5.1-1_test.deb"), in_cache("Orvalis_1.5.1_test.deb")},
                {in_cache("veltrane-media-runtime_1.5.1-1_test.deb"),
                 in_cache("veltrane-runtime_1.5.1-1_test.deb"), in_cache("Orvalis_1.5.1_test.deb")}}));
}

// A download that fails its checksum ends the run with code 2 and the
// failure summary; the other components are still installed.
struct BrokenDownload {
  const char* name;
  const char* component;   // whose artifact is listed with a wrong checksum
  std::size_t artifact;
  bool runtime_installed;  // the runtime's transaction still ran
};

void PrintTo(const BrokenDownload& b, std::ostream* os) { *os << b.name; }

class FailedDownload : public TerminalInstaller,
                       public ::testing::WithParamInterface<BrokenDownload> {};

TEST_P(FailedDownload, FinishesWithErrorsAndExitCode2) {
  const BrokenDownload& c = GetParam();
  comp(c.component).artifacts[c.artifact].wrong_sha = std::string(64, 'a');
  publish();

  auto r = run({"--headless", "--yes"});
  EXPECT_EQ(r.status.code, 2) << r.out << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const auto lines = lines_of(r.out);
  // The job's failure names its file, then the check's own text.
  const Art& broken = comp(c.component).artifacts[c.artifact];
  EXPECT_TRUE(has_line(lines, std::string("  ✗ [") + c.component + "] " + broken.file +
                                  ": checksum mismatch for " + broken.file + " (expected " +
                                  std::string(64, 'a') + ", got " + sha256_of(broken.bytes) + ")"))
      << r.out;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(fits(lines[lines.size() - 2], kFinishedDeleted)) << r.out;
  EXPECT_NE(lines[lines.size() - 2].find(" of " + comp(c.component).name + " failed"), std::string::npos)
      << r.out;
  EXPECT_EQ(lines.back(), "  Open Orvalis");
  EXPECT_EQ(!apt_calls().empty(), c.runtime_installed);
  EXPECT_EQ(fs::exists(models() / "starter.gguf"), std::string(c.component) != "starter-brain");
  EXPECT_TRUE(fs::exists(models() / "memory.gguf"));
}

INSTANTIATE_TEST_SUITE_P(
    Checksums, FailedDownload,
    ::testing::Values(BrokenDownload{"ModelFile", "starter-brain", 0, true},
                      BrokenDownload{"RuntimePackage", "runtime", 1, false}),
    [](const ::testing::TestParamInfo<BrokenDownload>& p) { return std::string(p.param.name); });

// A download that no rerun brings as things stand (its server's redirects
// never end) ends the run with code 2 and a last line that says so, and
// what to do, instead of "rerun to resume".
TEST_F(TerminalInstaller, ALoopOfRedirectsIsNamedInTheLastLine) {
  veltrane::installer::testing::TestHttpServer loop;
  loop.add_redirect("/a", loop.url("/b"));
  loop.add_redirect("/b", loop.url("/a"));
  comp("starter-brain").artifacts[0].url = loop.url("/a");
  publish();

  auto r = run({"--headless", "--yes"});
  EXPECT_EQ(r.status.code, 2) << r.out << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(fits(lines[lines.size() - 2],
                   "  Finished with errors after #m ##s — the server of Starter brain answers with "
                   "redirects that cannot be followed: try later; finished parts are kept."))
      << r.out;
}

// A models folder on a file system of its own that is full, or that cannot
// be written (read-only, without its ".installer" folder): the header
// measures that folder's own file system, and the last line names it (for
// a model that could not be downloaded, its ".installer" folder beside it
// where it downloads), never the download cache.
TEST_F(TerminalInstaller, AFullOrReadOnlyModelsDiskIsNamedInTheLastLine) {
  PrivateMount mounts;
  if (!mounts.ready()) GTEST_SKIP() << mounts.reason();
  const fs::path small = mounts / "small";
  const fs::path read_only = mounts / "read-only";
  fs::create_directories(small);
  fs::create_directories(read_only);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_NODEV, "mode=0755,size=64k"), 0) << std::strerror(errno);
  ASSERT_EQ(::mount("tmpfs", read_only.c_str(), "tmpfs", MS_NODEV | MS_RDONLY, "mode=0755,size=64k"), 0)
      << std::strerror(errno);
  comp("starter-brain").artifacts[0].bytes = contents("starter model", 300'000);
  publish();
  const struct {
    fs::path folder;
    std::string last;
  } rows[] = {
      {small, "free space on " + (small / ".installer").string() + " then rerun; finished parts are kept."},
      {read_only, "make " + read_only.string() + " writable then rerun; finished parts are kept."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder.string());
    auto r = run({"--headless", "--yes", "--models-dir", row.folder.string()});
    EXPECT_EQ(r.status.code, 2) << r.out << r.err;
    const auto lines = lines_of(r.out);
    EXPECT_TRUE(has_line(lines, "  0 GB free for models at " + row.folder.string())) << r.out;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(fits(lines[lines.size() - 2], "  Finished with errors after #m ##s — " + row.last)) << r.out;
    EXPECT_EQ(lines[lines.size() - 2].find(cache().parent_path().string()), std::string::npos) << r.out;
  }
}

// ------------------------------------------------------------------ terminal

// Under a pseudo-terminal the questions are asked and answered line by line,
// and the progress block is redrawn in place (cursor up, clear below).
TEST_F(TerminalInstaller, InteractiveRunUnderAPseudoTerminal) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  // A slow model file keeps the progress display up for a few redraws.
  comp("starter-brain").artifacts[0].bytes_per_second = 4000;
  publish();

  std::string command = shell_quote(kInstaller);
  for (const char* a : {"--headless", "--without", "lane-qwen35,lane-gptoss", "--without=lane-llama3b, paint-3d"}) {
    command += " " + shell_quote(a);
  }
  process::SpawnOptions o = options({});
  o.argv = {"/usr/bin/script", "-qfec", command, "/dev/null"};
  o.stdin_mode = process::Stdin::Pipe;
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  auto child = process::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();

  std::string screen;
  const int out_fd = child->stdout_fd().get();
  // Reads until `text` shows (after `from`) or the output ends; false on the
  // safety deadline or the end.
  auto read_until = [&](const std::string& text, std::size_t from) {
    const auto until = std::chrono::steady_clock::now() + kRunLimit;
    while (screen.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out_fd, buf, sizeof buf);
      if (n <= 0) return false;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  auto answer = [&](const std::string& text) {
    (void)process::write_all(child->stdin_fd().get(), text + "\n");
  };

  struct Question {
    std::string prompt;
    std::string reply;
  };
  const Question questions[] = {
      {"  Starter brain — Llama 3.2 1B — answers before the big models land (0 MB download)? [Y/n] ", ""},
      {"  Memory index — nomic-embed v1.5 — recall across nights (0 MB download)? [Y/n] ", "nope"},
      {"  Media studio — Image · video · speech · music · 3D engines — 5.1 GB (0 MB download)? [y/N] ",
       "yep"},
  };
  std::size_t from = 0;
  for (const auto& q : questions) {
    ASSERT_TRUE(read_until(q.prompt, from)) << screen;
    from = screen.find(q.prompt, from) + q.prompt.size();
    answer(q.reply);
  }
  read_until("\x01never\x01", from);  // to the end of the output
  child->stdin_fd().reset();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << screen;

  EXPECT_TRUE(fits(screen, "*\x1b[#A\x1b[J*")) << "never redrawn";
  EXPECT_TRUE(fits(screen, std::string("*") + kReady + "*"));
  // A finished row: the name padded to 26, a full bar of 22 cells, 100%.
  std::string full_bar;
  for (int i = 0; i < 22; ++i) full_bar += "█";
  EXPECT_NE(screen.find("  Starter brain" + std::string(13, ' ') + " " + full_bar + "  100%  "),
            std::string::npos)
      << screen;
  // Each answer took effect: Enter kept the starter brain, "nope" dropped
  // the memory index, "yep" added the media studio.
  EXPECT_TRUE(fs::exists(models() / "starter.gguf"));
  EXPECT_FALSE(fs::exists(models() / "memory.gguf"));
  ASSERT_EQ(apt_calls().size(), 2u);
  EXPECT_EQ(apt_calls()[1], std::vector<std::string>{in_cache("veltrane-media-runtime_1.5.1-1_test.deb")});
}

// Provider keys given with --key leave the process's argument list once
// read, and appear in no output; the later key for a provider wins.
TEST_F(TerminalInstaller, KeysLeaveTheArgumentListAndEveryOutput) {
  // The slow model file keeps the program running while it is looked at.
  comp("starter-brain").artifacts[0].bytes_per_second = 2000;
  publish();
  const std::string tag = std::to_string(::getpid());
  const std::string first = "sk-test-first-" + tag;
  const std::string second = "sk-test-second-" + tag;
  const std::string no_equals = "sk-test-noequals-" + tag;
  auto o = options({"--headless", "--yes", "--key", "anthropic=" + first,
                    "--key=anthropic=" + second, "--key", no_equals});
  auto child = process::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();

  // The downloads start after the keys were read.
  ASSERT_TRUE(feed_.wait_request("/DGX/starter.gguf", "GET"));
  const std::string cmdline = read_text("/proc/" + std::to_string(child->pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("--headless"), std::string::npos) << "not the installer's argument list";
  for (const auto& value : {first, second, no_equals}) {
    EXPECT_EQ(cmdline.find(value), std::string::npos) << value << " still in the argument list";
  }

  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  process::RunOutput r;
  r.status = *status;
  r.out = read_all(child->stdout_fd().get());
  r.err = read_all(child->stderr_fd().get());
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  const std::string seen = everything_seen(r);
  for (const auto& value : {first, second, no_equals}) {
    EXPECT_EQ(seen.find(value), std::string::npos) << value << " shown";
  }

  const auto keys = veltrane::parse_json(read_text(store() / "keys.json"));
  ASSERT_TRUE(keys.has_value() && keys->is_object());
  EXPECT_EQ(keys->size(), 1u);
  const std::string raw_key = read_text(store() / "secret.key");
  ASSERT_EQ(raw_key.size(), sealed::kKeyBytes);
  sealed::Key key{};
  std::copy(raw_key.begin(), raw_key.end(), key.begin());
  auto opened = sealed::open(key, keys->value("anthropic", std::string()).substr(8));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, second);
}

// ------------------------------------------------------------------ stopped

// Waits (at most `limit`) until the child has ended; its status, or nothing
// when it still runs.
std::optional<process::ExitStatus> stopped_status(process::Child& child, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto status = child.try_wait();
    if (status && *status) return **status;
    if (!status || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The starter model as a drip from a second loopback server: every answer
// brings the first 4,300 bytes in 1 kB drops and then holds the rest back
// (until the server stops). The rest of the install comes from the feed.
constexpr std::uint64_t kDripSize = 40'000;
constexpr std::uint64_t kDripHeld = 4'300;
constexpr std::uint64_t kDripSeed = 55;

struct TerminalStop {
  const char* name;
  int signal;
  bool to_group;  // a terminal's Ctrl-C reaches the whole foreground group
  const char* before_words;
  // Sent twice within a moment, as GNU timeout sends its signal (to the
  // program, then to its process group).
  bool twice = false;
};

void PrintTo(const TerminalStop& s, std::ostream* os) { *os << s.name; }

// Runs stopped while the starter model drips.
class StoppedRun : public TerminalInstaller {
 protected:
  void drip_the_starter_model(FileBehaviour behaviour) {
    drip_.add_file("/starter.gguf", kDripSize, kDripSeed, behaviour);
    Art& starter = comp("starter-brain").artifacts[0];
    starter.bytes = seeded_bytes(kDripSeed, 0, kDripSize);
    starter.url = drip_.url("/starter.gguf");
    publish();
  }
  static FileBehaviour dripping() {
    FileBehaviour b;
    b.throttle = 4'000;
    b.fault_times = -1;
    b.stall_after = kDripHeld;
    b.stall_for = std::chrono::minutes(5);
    return b;
  }
  fs::path starter_part() const { return models() / ".installer" / "starter.gguf.part"; }

  // The drip has sent what it sends (within kRunLimit) and the program has
  // read every byte of it; `said` is what the run has said, for a failure.
  void expect_the_drip_read(const std::function<std::string()>& said) {
    wait_until_true([&] { return drip_.bytes_sent() >= kDripHeld; }, kRunLimit);
    ASSERT_EQ(drip_.bytes_sent(), kDripHeld) << said();
    ASSERT_TRUE(drip_.wait_all_read()) << "the program never read what the drip sent";
  }

  // Every byte the drip sent is in the part file, and nothing else.
  void expect_the_part_holds_the_drip() const {
    const std::string part = read_text(starter_part());
    EXPECT_EQ(part.size(), kDripHeld);
    EXPECT_TRUE(part == seeded_bytes(kDripSeed, 0, part.size())) << "the part file holds other bytes";
  }

  // The next run, with the drip whole again, asks it for the rest only, and
  // the model is whole.
  void expect_the_next_run_asks_for_the_rest() {
    drip_.set_behaviour("/starter.gguf", FileBehaviour{});
    drip_.clear_log();
    auto again = run({"--headless", "--yes"});
    EXPECT_EQ(again.status.code, 0) << again.out << again.err;
    std::vector<std::string> ranges;
    for (const auto& r : drip_.log_for("/starter.gguf")) {
      if (r.method == "GET") ranges.push_back(r.range.value_or("-"));
    }
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), "bytes=" + std::to_string(kDripHeld) + "-");
    EXPECT_TRUE(read_text(models() / "starter.gguf") == seeded_bytes(kDripSeed, 0, kDripSize));
  }

  // `appimage`: the program the installer starts as its administrator
  // helper (a stand-in), else its own.
  process::Child start(const std::vector<std::string>& args, const std::string& appimage = {}) {
    auto o = options(args);
    if (!appimage.empty()) {
      std::erase(o.env_unset, std::string("APPIMAGE"));
      o.env_set.emplace_back("APPIMAGE", appimage);
    }
    o.stdout_mode = process::Output::Capture;
    o.stderr_mode = process::Output::Capture;
    auto child = process::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  TestHttpServer drip_;
};

class StoppedInstall : public StoppedRun, public ::testing::WithParamInterface<TerminalStop> {};

// SIGINT (as a terminal's Ctrl-C sends it to the foreground group),
// SIGTERM (to the program alone), SIGHUP (its terminal closed) or two
// SIGINTs within a moment (GNU timeout) while the starter model drips: the
// program stops its downloads, each writes every byte it received, the
// terminal says what was kept (a stopped download is no failure: no "✗"),
// and the status is 128 + the signal. The next run asks the feed for the
// rest only.
TEST_P(StoppedInstall, KeepsEveryByteReceivedAndTheNextRunAsksForTheRest) {
  const TerminalStop& stop = GetParam();
  drip_the_starter_model(dripping());
  auto child = start({"--headless", "--yes"});
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};

  // Every byte the drip sent has been read by the program.
  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return out.text() + err.text(); }));

  ASSERT_EQ(::kill(stop.to_group ? -child.pgid() : child.pid(), stop.signal), 0);
  if (stop.twice) {
    ASSERT_EQ(::kill(-child.pgid(), stop.signal), 0);
  }
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + stop.signal) << "ended by signal " << status->signal << "\n"
                                              << out.text() << err.text();

  expect_the_part_holds_the_drip();
  EXPECT_FALSE(fs::exists(models() / "starter.gguf"));

  // The terminal says that the program stops, then what it kept.
  const auto lines = lines_of(out.text());
  EXPECT_TRUE(has_line(lines, stop.before_words)) << out.text();
  const auto summary = line_starting(lines, "  Interrupted after ");
  EXPECT_TRUE(summary.has_value()) << out.text();
  if (summary) {
    EXPECT_TRUE(fits(*summary, "  Interrupted after #m ##s — kept for the next run to resume:")) << *summary;
  }
  EXPECT_TRUE(has_line(lines, "    starter.gguf  4.3 kB of 40.0 kB")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  ✗ ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Ready in ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Finished with errors ")) << out.text();

  // The next run asks for the rest, and the model is whole.
  expect_the_next_run_asks_for_the_rest();
}

constexpr const char* kStopping =
    "  Stopping — the downloads keep what they received. Press Ctrl-C again to quit at once.";

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedInstall,
    ::testing::Values(TerminalStop{"CtrlC", SIGINT, true, kStopping},
                      TerminalStop{"Term", SIGTERM, false, kStopping},
                      TerminalStop{"HangUp", SIGHUP, false, kStopping},
                      TerminalStop{"TwoCtrlCsTogether", SIGINT, false, kStopping, true}),
    [](const ::testing::TestParamInfo<TerminalStop>& p) { return std::string(p.param.name); });

// The stop lands while the runtime's administrator step is still pending
// (the stand-in helper holds its ready line: it reads it from a FIFO), and
// the helper ends with the stop's own signal before this program has taken
// the stop (as on a loaded machine: the terminal's Ctrl-C reaches the whole
// group at once, and the program may read the helper's end before its own
// signal). The helper's end belongs to the stop: the runtime reads as
// stopped, never "✗", and nothing says it was installed.
TEST_F(StoppedRun, AStopWhileTheAdministratorStepIsPendingReadsAsAStop) {
  drip_the_starter_model(dripping());
  StandinHelper helper(sandbox_.path());
  const fs::path held = helper.program().parent_path() / "helper.first";
  const fs::path pid_file = helper.program().parent_path() / "helper.pid";
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0) << std::strerror(errno);
  auto child = start({"--headless", "--yes"}, helper.program().string());
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  ASSERT_TRUE(wait_until_true([&] { return !read_text(pid_file).empty(); }, kRunLimit)) << out.text() << err.text();
  const pid_t helper_pid = static_cast<pid_t>(std::stol(read_text(pid_file)));
  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return out.text() + err.text(); }));

  // The stop's signal ends the helper first; its held read ends with it.
  ASSERT_EQ(::kill(helper_pid, SIGINT), 0);
  {
    const int writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  // The program has read the helper's end and reaped it.
  ASSERT_TRUE(wait_until_true([&] { return ::kill(helper_pid, 0) != 0 && errno == ESRCH; }, kRunLimit))
      << out.text() << err.text();
  ASSERT_EQ(::kill(-child.pgid(), SIGINT), 0);
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + SIGINT) << out.text() << err.text();
  EXPECT_TRUE(helper.tasks().empty()) << "the helper was never ready";
  const auto lines = lines_of(out.text());
  EXPECT_TRUE(has_line(lines, kStopping)) << out.text();
  EXPECT_TRUE(line_starting(lines, "  Interrupted after ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  ✗ ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  ✓ [runtime]")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Ready in ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Finished with errors ")) << out.text();
  expect_the_part_holds_the_drip();
}

// The near miss: the operator cancels the authentication (the helper, as
// pkexec does, exits with 126 before its ready line) and only later is the
// run stopped. That is the
// runtime's own failure, in its words, and the stop after it changes
// nothing of it.
TEST_F(StoppedRun, AnAuthenticationCancelledBeforeTheStopStaysAFailure) {
  drip_the_starter_model(dripping());
  StandinHelper helper(sandbox_.path());
  helper.first_line("");
  helper.exit_after_first(126);
  auto child = start({"--headless", "--yes"}, helper.program().string());
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  constexpr const char* kFailed = "  ✗ [runtime] Administrator authentication was cancelled";
  ASSERT_TRUE(wait_until_true([&] { return has_line(lines_of(out.text()), kFailed); }, kRunLimit))
      << out.text() << err.text();
  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return out.text() + err.text(); }));

  ASSERT_EQ(::kill(-child.pgid(), SIGINT), 0);
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + SIGINT) << out.text() << err.text();
  const auto lines = lines_of(out.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kFailed)), 1) << out.text();
  EXPECT_TRUE(line_starting(lines, "  Interrupted after ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  · [runtime] Administrator authentication was stopped")) << out.text();
}

// A stop while the starter model, the last component to install, waits on
// a HEAD that the server never answers, the runtime installed: the HEAD is
// cut short at once, its download ends with nothing received, and the
// install's worker, finding the download stopped, ends the install at once.
// That end comes right behind the stop; the run still reads as stopped
// (never "Finished with errors", no pointer to the application) and ends
// with 128 + the signal.
class StoppedHead : public StoppedRun, public ::testing::WithParamInterface<TerminalStop> {};

TEST_P(StoppedHead, ReadsAsAStopThoughTheInstallEndsAtOnce) {
  const TerminalStop& stop = GetParam();
  drip_the_starter_model(FileBehaviour{});
  // No request for the model is answered (the first HEAD gives up after
  // 8 s, and the next would wait as long again): the install cannot end
  // before the stop, even on a slow machine.
  drip_.gate("/starter.gguf", 1'000'000);
  auto child = start({"--headless", "--yes", "--without", "memory-index"});
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  ASSERT_TRUE(drip_.wait_requests("/starter.gguf", "HEAD", 1, kRunLimit)) << out.text() << err.text();
  // The runtime's last step has asked the daemon's health: the worker goes
  // on to wait for the starter model.
  ASSERT_TRUE(wait_until_true([&] { return !daemon_.requests("/health").empty(); }, kRunLimit))
      << out.text() << err.text();

  ASSERT_EQ(::kill(stop.to_group ? -child.pgid() : child.pid(), stop.signal), 0);
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + stop.signal) << "ended by signal " << status->signal << "\n"
                                              << out.text() << err.text();
  const auto lines = lines_of(out.text());
  EXPECT_TRUE(has_line(lines, stop.before_words)) << out.text();
  const auto summary = line_starting(lines, "  Interrupted after ");
  EXPECT_TRUE(summary.has_value()) << out.text();
  // (Other downloads of the feed may be cut short too; the starter model
  // had received nothing.)
  if (summary) {
    EXPECT_TRUE(fits(*summary, "  Interrupted after #m ##s*")) << out.text();
  }
  EXPECT_FALSE(line_starting(lines, "    starter.gguf")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  ✗ ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Ready in ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Finished with errors ")) << out.text();
  EXPECT_FALSE(line_starting(lines, "  Open ")) << out.text();
  drip_.release_gate("/starter.gguf");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedHead,
    ::testing::Values(TerminalStop{"CtrlC", SIGINT, true, kStopping}, TerminalStop{"Term", SIGTERM, false, kStopping},
                      TerminalStop{"HangUp", SIGHUP, false, kStopping}),
    [](const ::testing::TestParamInfo<TerminalStop>& p) { return std::string(p.param.name); });

// A real hang-up: the installer runs on a pseudo-terminal (script, from
// util-linux) and the terminal goes away (script is killed, which closes the
// terminal's master side) while the starter model drips. The kernel sends
// the installer SIGHUP, and every write to its terminal fails from then on:
// the program still keeps every byte the drip sent, and the next run asks
// for the rest only.
TEST_F(StoppedRun, AHungUpTerminalKeepsEveryByteReceived) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  drip_the_starter_model(dripping());
  process::SpawnOptions o = options({});
  o.argv = {"/usr/bin/script", "-qfec", shell_quote(kInstaller) + " --headless --yes", "/dev/null"};
  o.stdin_mode = process::Stdin::Pipe;
  auto terminal = process::spawn(o);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  RunningOutput screen(terminal->stdout_fd().get());
  ReapOnExit reap{*terminal};

  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return screen.text(); }));
  // The installer on the terminal: the one process of this test's sandbox
  // run with --headless.
  pid_t installer = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_text(entry.path() / "cmdline");
    const std::string environ = read_text(entry.path() / "environ");
    if (cmdline.rfind(kInstaller + std::string(1, '\0') + "--headless", 0) == 0 &&
        environ.find("VELTRANE_SANDBOX=" + sandbox_.str() + std::string(1, '\0')) != std::string::npos) {
      installer = static_cast<pid_t>(std::stol(name));
    }
  }
  ASSERT_NE(installer, 0) << "no installer on the terminal\n" << screen.text();

  // The terminal goes away.
  terminal->kill_and_reap();
  ASSERT_TRUE(wait_until_true([&] { return ::kill(installer, 0) != 0 && errno == ESRCH; }, kRunLimit))
      << "the installer went on after its terminal had gone";
  expect_the_part_holds_the_drip();
  expect_the_next_run_asks_for_the_rest();
}

// The program's standard output (a pipe) filled up: its next write waits for
// a reader that never comes, as on a terminal that takes no more output.
void fill_standard_output(pid_t pid) {
  const std::string out_path = "/proc/" + std::to_string(pid) + "/fd/1";
  const int filler = ::open(out_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0) << out_path << ": " << std::strerror(errno);
  const std::string block(4096, '.');
  for (;;) {
    const ssize_t n = ::write(filler, block.data(), block.size());
    if (n > 0) continue;
    ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
    // What is left of the last page takes one byte at a time.
    if (::write(filler, block.data(), 1) < 0) break;
  }
  ::close(filler);
}

// A mask line of /proc/<pid>/status ("SigCgt", "SigIgn"); 0 when the
// process has gone.
unsigned long long signal_mask(pid_t pid, const std::string& name) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// How a stop meets an output that takes nothing more (a pipe that is full,
// and nobody reads it: a paused pager, a stalled ssh, a terminal on XOFF).
struct StuckStop {
  const char* name;
  int first;
  bool to_group;  // a terminal's Ctrl-C reaches the whole foreground group
  int second = 0;  // sent 0.7 s after the first when not 0
  int status = 0;  // the program ends with it ...
  bool at_once = false;  // ... at once (else at the stop's deadline)
  // The second is sent only once what the downloads received is kept (half
  // a second after the part file holds it, and 1.5 s after the first at the
  // soonest); the program then ends within a second of it, well before the
  // 2 s a quit waits at most for the downloads.
  bool once_kept = false;
};

void PrintTo(const StuckStop& s, std::ostream* os) { *os << s.name; }

class StuckOutputStop : public StoppedRun, public ::testing::WithParamInterface<StuckStop> {};

// The stop's deadline, 15 s after the first signal, and how late the
// program may end after it on a loaded machine.
constexpr auto kStopDeadline = std::chrono::seconds(15);
constexpr auto kDeadlineSlack = std::chrono::seconds(3);

// The stop does not rely on the terminal. Here the output takes nothing more
// after the commit (the run's own thread waits in a write), so the run
// cannot even say that it stops: the first signal stops the downloads all
// the same, each keeps every byte it received, and the program ends with
// 128 + the first signal at the stop's deadline (never later) — or, after a
// second Ctrl-C a moment later (more than half a second), at once with 130:
// within a second of it once every byte is kept, since the quit waits only
// while the downloads write. A SIGTERM after a hang-up or a Ctrl-C is no request to quit: the program
// still ends at the deadline, with the first signal's status.
TEST_P(StuckOutputStop, EndsWithinTheDeadlineAndKeepsEveryByte) {
  const StuckStop& row = GetParam();
  drip_the_starter_model(dripping());
  auto child = start({"--headless", "--yes"});
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};

  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return err.text(); }));
  fill_standard_output(child.pid());

  const auto first = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(row.to_group ? -child.pgid() : child.pid(), row.first), 0);
  // Every byte the drip sent comes into the part file at once, though the
  // run is stuck on its output (well before the 45 s after which the stalled
  // request would have failed by itself and written them anyway).
  ASSERT_TRUE(wait_until_true([&] { return fs::exists(starter_part()) && fs::file_size(starter_part()) == kDripHeld; },
                              std::chrono::seconds(5)))
      << "the part file holds " << (fs::exists(starter_part()) ? fs::file_size(starter_part()) : 0) << " bytes\n"
      << err.text();
  const auto kept = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point second;
  if (row.second != 0) {
    const auto early = child.try_wait();
    ASSERT_TRUE(early.has_value() && !early->has_value()) << "the program did not wait on its output";
    // A moment later.
    if (row.once_kept) {
      std::this_thread::sleep_until(
          std::max(first + std::chrono::milliseconds(1'500), kept + std::chrono::milliseconds(500)));
    } else {
      std::this_thread::sleep_until(first + std::chrono::milliseconds(700));
    }
    second = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(row.second == SIGINT ? -child.pgid() : child.pid(), row.second), 0);
  }
  const auto status = stopped_status(child, kStopDeadline + kDeadlineSlack + std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - first;
  const auto after_second = std::chrono::steady_clock::now() - second;
  ASSERT_TRUE(status.has_value()) << "the program went on past its deadline\n" << err.text();
  EXPECT_EQ(status->code, row.status) << "ended by signal " << status->signal << "\n" << err.text();
  if (row.at_once) {
    EXPECT_LT(took, std::chrono::seconds(4)) << "a second Ctrl-C did not end the program at once";
    if (row.once_kept) {
      EXPECT_LT(after_second, std::chrono::seconds(1)) << "a second Ctrl-C waited though every byte was kept";
    }
  } else {
    EXPECT_GE(took, kStopDeadline - std::chrono::seconds(1)) << "ended before its deadline";
    EXPECT_LE(took, kStopDeadline + kDeadlineSlack) << "ended well after its deadline";
  }
  expect_the_part_holds_the_drip();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StuckOutputStop,
    ::testing::Values(StuckStop{"CtrlCThenCtrlC", SIGINT, true, SIGINT, 128 + SIGINT, true},
                      StuckStop{"CtrlCThenCtrlCOnceKept", SIGINT, true, SIGINT, 128 + SIGINT, true, true},
                      StuckStop{"CtrlC", SIGINT, true, 0, 128 + SIGINT},
                      StuckStop{"Term", SIGTERM, false, 0, 128 + SIGTERM},
                      StuckStop{"HangUp", SIGHUP, false, 0, 128 + SIGHUP},
                      StuckStop{"HangUpThenTerm", SIGHUP, false, SIGTERM, 128 + SIGHUP},
                      StuckStop{"CtrlCThenTerm", SIGINT, true, SIGTERM, 128 + SIGINT}),
    [](const ::testing::TestParamInfo<StuckStop>& p) { return std::string(p.param.name); });

// Before the commit the output takes nothing (it was full from the start):
// the run's thread waits in its first writes, and the stop's own words
// cannot be written either. The program ends at once all the same, with
// 128 + the signal, and has committed nothing.
class StuckOutputBeforeTheCommit : public StoppedRun, public ::testing::WithParamInterface<int> {};

TEST_P(StuckOutputBeforeTheCommit, EndsAtOnce) {
  const int sig = GetParam();
  // The live manifest comes slowly (about 3 s): the run is still booting
  // when the signal comes.
  slow_manifest_ = true;
  publish();
  auto child = start({"--headless", "--yes"});
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  fill_standard_output(child.pid());
  // The program takes its stop signals (they are caught).
  ASSERT_TRUE(wait_until_true([&] { return (signal_mask(child.pid(), "SigCgt") & (1ULL << (sig - 1))) != 0; },
                              std::chrono::seconds(10)));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child.pid(), sig), 0);
  const auto status = stopped_status(child, kStopDeadline + kDeadlineSlack);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << err.text();
  EXPECT_EQ(status->code, 128 + sig) << "ended by signal " << status->signal << "\n" << err.text();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4)) << "the stop waited on its output";
  EXPECT_TRUE(bin_.calls_of("apt-get").empty());
  EXPECT_FALSE(fs::exists(models() / ".installer"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StuckOutputBeforeTheCommit, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "Term" : "HangUp");
                         });

// A program started with hang-ups ignored (nohup) keeps ignoring them: a
// SIGHUP changes nothing, and a Ctrl-C after it stops the program as a
// first signal does (130, every byte kept).
TEST_F(StoppedRun, AHangUpIgnoredAtStartStaysIgnored) {
  drip_the_starter_model(dripping());
  auto o = options({});
  o.argv = {"/bin/sh", "-c", "trap '' HUP; exec " + shell_quote(kInstaller) + " --headless --yes"};
  o.stdout_mode = process::Output::Capture;
  o.stderr_mode = process::Output::Capture;
  auto spawned = process::spawn(o);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  process::Child child = std::move(*spawned);
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  ASSERT_NO_FATAL_FAILURE(expect_the_drip_read([&] { return out.text() + err.text(); }));

  // The signal masks of the process as the kernel shows them: SIGHUP (bit
  // 0) ignored, not caught.
  EXPECT_EQ(signal_mask(child.pid(), "SigIgn") & 1ULL, 1ULL);
  EXPECT_EQ(signal_mask(child.pid(), "SigCgt") & 1ULL, 0ULL);

  ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + SIGINT) << "ended by signal " << status->signal << "\n" << out.text() << err.text();
  expect_the_part_holds_the_drip();
}

// A stall, then Ctrl-C twice: the starter model comes at 30 kB/s for 5 s
// (150,000 bytes per answer), then the server sends nothing. Ctrl-C 2 s
// into the stall, and again 0.7 s later: the cancel reaches the stalled
// transfer at once (not at libcurl's next periodic poll), every byte
// received is written before the second Ctrl-C ends the program (130), and
// the next run asks for the rest only. One stream (400 kB) and two segments
// (a 60 MiB file, each segment's answer stalling after 150,000 bytes)
// alike.
struct StallRow {
  const char* name;
  std::uint64_t size;
  // The ranges the next run asks for.
  std::vector<std::string> next_ranges;
};

void PrintTo(const StallRow& r, std::ostream* os) { *os << r.name; }

class StalledStop : public StoppedRun, public ::testing::WithParamInterface<StallRow> {};

constexpr std::uint64_t kStallAfter = 150'000;

TEST_P(StalledStop, ASecondCtrlCKeepsEveryByteReceived) {
  const StallRow& row = GetParam();
  FileBehaviour stalling;
  stalling.throttle = 30'000;
  stalling.fault_times = -1;
  stalling.stall_after = kStallAfter;
  stalling.stall_for = std::chrono::minutes(5);
  drip_.add_file("/starter.gguf", row.size, kDripSeed, stalling);
  Art& starter = comp("starter-brain").artifacts[0];
  starter.bytes = seeded_bytes(kDripSeed, 0, row.size);
  starter.url = drip_.url("/starter.gguf");
  publish();
  const std::uint64_t answers = row.next_ranges.size();

  auto child = start({"--headless", "--yes"});
  RunningOutput out(child.stdout_fd().get());
  RunningOutput err(child.stderr_fd().get());
  ReapOnExit reap{child};
  ASSERT_TRUE(wait_until_true([&] { return drip_.bytes_sent() >= answers * kStallAfter; }, kRunLimit))
      << out.text() << err.text();
  ASSERT_TRUE(drip_.wait_all_read()) << "the program never read what the drip sent";
  ASSERT_EQ(drip_.bytes_sent(), answers * kStallAfter);

  // 2 s into the stall, Ctrl-C; 0.7 s later, Ctrl-C again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(-child.pgid(), SIGINT), 0);
  if (answers == 1) {
    // The stream's buffer reaches the part file at once.
    const bool written = wait_until_true(
        [&] { return fs::exists(starter_part()) && fs::file_size(starter_part()) == kStallAfter; },
        std::chrono::milliseconds(600));
    EXPECT_TRUE(written) << "the cancel did not reach the stalled transfer at once";
  }
  std::this_thread::sleep_until(first + std::chrono::milliseconds(700));
  ASSERT_EQ(::kill(-child.pgid(), SIGINT), 0);
  const auto status = stopped_status(child, kRunLimit);
  ASSERT_TRUE(status.has_value()) << "the program went on\n" << out.text() << err.text();
  out.finish();
  err.finish();
  EXPECT_EQ(status->code, 128 + SIGINT) << "ended by signal " << status->signal << "\n" << out.text() << err.text();
  EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::seconds(4)) << out.text();

  // The next run asks for the rest only, and the model is whole.
  drip_.set_behaviour("/starter.gguf", FileBehaviour{});
  drip_.clear_log();
  auto again = run({"--headless", "--yes"});
  EXPECT_EQ(again.status.code, 0) << again.out << again.err;
  std::vector<std::string> ranges;
  for (const auto& r : drip_.log_for("/starter.gguf")) {
    if (r.method == "GET") ranges.push_back(r.range.value_or("-"));
  }
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, row.next_ranges);
  EXPECT_TRUE(read_text(models() / "starter.gguf") == starter.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, StalledStop,
    ::testing::Values(StallRow{"OneStream", 400'000, {"bytes=150000-"}},
                      StallRow{"Segments", 62'914'560, {"bytes=150000-31457279", "bytes=31607280-62914559"}}),
    [](const ::testing::TestParamInfo<StallRow>& p) { return std::string(p.param.name); });

}  // namespace
