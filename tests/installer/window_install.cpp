// The installer's real window installing a test manifest by itself under a
// private X server. The test runs itself again inside one
// tests/support/window-run, so that its loopback feed lies in the window's
// network namespace; the inner run does the work:
//
// - the feed serves a live manifest for platform "dgx" with tiny artifacts
//   and their checksums; the daemon's health address is a second loopback
//   server; outside programs are stand-ins first on PATH (`id` says root,
//   so the package transaction runs the stand-in apt-get directly); every
//   folder lies in the test's sandbox;
// - no component is a background one, and the launch candidate is a
//   stand-in desktop program that leaves a mark when it starts;
// - with VELTRANE_AUTOPLAY set the page commits by itself; once the files
//   are in place and the done act has had time to show, the window is saved
//   as a PNG to <build>/page-artifacts/installer/;
// - Enter is sent through the X server's test extension, with the pointer
//   over the window (there is no window manager to give it the focus), until
//   the desktop program has started; the window then closes and the
//   installer ends with 0.
// - A second run serves the runtime's first package with one byte changed,
//   so its checksum does not match: the runtime fails, the two model files
//   are placed, and the done act that follows offers no launch as its main
//   action (the required runtime is missing): Enter closes the window and
//   the desktop program never starts. That window is saved too.
// - A third run serves the two model files from a second loopback server
//   that misbehaves: the starter model's every answer is cut after 10 kB (so
//   it comes in four requests, each resuming after the bytes received), and
//   the memory model's address redirects to a file: address, which is
//   refused at once; a third model file is held at that server until the
//   rows have been saved, so the install act stays. The window is saved
//   while the starter model retries (its third request held) and once it is
//   in place beside the failed memory model.
// - A fourth run drips the starter model (the first 4,300 bytes, then
//   nothing more) and clicks the window's ✕ once the program has read them:
//   the program ends with 0, the part file holds every byte the drip sent,
//   and the next run, in the terminal, asks for the rest only. The window is
//   saved just before the click (a closed window shows nothing).
//
// Every wait has a deadline; on any failure the installer's process group is
// killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper_support.hpp"
#include "process_groups.hpp"
#include "running_output.hpp"
#include "test_http_server.hpp"
#include "standin_bin.hpp"
#include "terminal_support.hpp"
#include "test_env.hpp"
#include "test_feed_manifest.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/job_progress.hpp"

// Last: Xlib defines macros (Bool, Status, None) that other headers must not
// see.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using veltrane::json;
using namespace veltrane::installer::testing;
namespace fs = std::filesystem;
namespace process = veltrane::process;
using namespace std::chrono_literals;

namespace {

constexpr const char* kInside = "VELTRANE_WINDOW_INSTALL_INSIDE";
const fs::path kSystemState = "/var/lib/veltrane";

// The window's size as the installer's context makes it.
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 720;

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The installer in its window on the test's display, with the sandbox's
// settings `env`, its output drained; on any way out before it has ended by
// itself its whole group goes.
class WindowedInstaller {
 public:
  explicit WindowedInstaller(const std::vector<std::pair<std::string, std::string>>& env) {
    process::SpawnOptions o;
    o.argv = {kInstaller};
    o.env_set = env;
    o.env_unset = {"VELTRANE_OFFLINE", "APPIMAGE", "WAYLAND_DISPLAY", "SUDO_USER", "PKEXEC_UID", kInside};
    o.group = process::Group::Own;
    auto child = process::spawn(o);
    if (!child) {
      error_ = child.error();
      return;
    }
    child_.emplace(std::move(*child));
    group_ = child_->pgid();
    out_.emplace(child_->stdout_fd().get());
    err_.emplace(child_->stderr_fd().get());
  }
  ~WindowedInstaller() {
    if (child_ && !child_->reaped()) child_->kill_and_reap();
  }
  WindowedInstaller(const WindowedInstaller&) = delete;
  WindowedInstaller& operator=(const WindowedInstaller&) = delete;

  bool started() const { return child_.has_value(); }
  pid_t pid() const { return child_->pid(); }
  const std::string& error() const { return error_; }
  bool running() const { return !child_->has_exited(); }
  std::string outputs() { return "stdout:\n" + out_->text() + "\nstderr:\n" + err_->text(); }

  // Its exit status once it has ended, with all of its output; nothing of
  // the window (its web processes) may outlive it: what is left of its group
  // is looked for, then killed.
  void expect_ended_with(int code) {
    auto status = child_->wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    out_->finish();
    err_->finish();
    EXPECT_EQ(status->code, code) << outputs();
    EXPECT_TRUE(wait_until([&] { return veltrane::testing::live_members_of_group(group_) == 0; }, 10s));
    if (veltrane::testing::live_members_of_group(group_) != 0) ::kill(-group_, SIGKILL);
  }

 private:
  std::string error_;
  std::optional<process::Child> child_;
  pid_t group_ = 0;
  std::optional<RunningOutput> out_;
  std::optional<RunningOutput> err_;
};

// The X display of the private server, and the installer's window on it: a
// top-level window of the window's size that is shown (without a window
// manager every top-level window is a child of the root).
class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) {}
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool open() const { return display_ != nullptr; }

  std::optional<Geometry> installer_window() const {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
      return std::nullopt;
    }
    std::optional<Geometry> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, children[i], &a)) continue;
      if (a.map_state == IsViewable && a.width == kWindowWidth && a.height == kWindowHeight) {
        found = Geometry{a.x, a.y, a.width, a.height};
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The pointer to (x, y) of the screen.
  void move_to(int x, int y) const {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XFlush(display_);
  }

  // The pointer to (x, y) of the screen, then one click of the first button.
  void click_at(int x, int y) const {
    const int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, screen, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // The pointer to the middle of `g`, then one press and release of Enter.
  void enter_over(const Geometry& g) const {
    const int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, screen, g.x + g.width / 2, g.y + g.height / 2, CurrentTime);
    const KeyCode key = XKeysymToKeycode(display_, XK_Return);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// What the feed serves.
enum class Feed {
  Whole,          // every file as its checksum says
  WrongChecksum,  // the runtime's first package with one byte changed
  Faults,         // the model files from a dropping feed, a refused redirect and a held file
};

// The live manifest the test feed serves for platform "dgx": `components`,
// models under `models`, and the launch candidates in `launch`.
json feed_manifest(const fs::path& models, const json& components, const std::vector<std::string>& launch) {
  json m = test_feed_manifest({.models = models, .components = components});
  m["launch"] = {{"label", "Open Orvalis"}, {"linux", launch}};
  return m;
}

// Saves the window as a PNG under <build>/page-artifacts/installer/.
void save_window(const Geometry& window, const std::string& name) {
  const fs::path shots = fs::path(PAGE_ARTIFACTS) / "installer";
  fs::create_directories(shots);
  const fs::path shot = shots / name;
  fs::remove(shot);
  process::SpawnOptions s;
  s.argv = {SCREENSHOT_TOOL, shot.string(), std::to_string(window.x), std::to_string(window.y),
            std::to_string(window.width), std::to_string(window.height)};
  s.group = process::Group::Own;
  auto saved = process::run(s, 20s);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_FALSE(saved->timed_out);
  EXPECT_EQ(saved->status.code, 0) << saved->err;
  EXPECT_TRUE(fs::is_regular_file(shot));
}

// The settings of a run in the window: every folder in `sandbox`, the
// manifest from `feed`, and the page committing by itself.
std::vector<std::pair<std::string, std::string>> window_env(const TempDir& sandbox, const RouteServer& feed) {
  return {{"VELTRANE_SANDBOX", sandbox.str()},
          {"VELTRANE_INSTALLERS_URL", feed.base() + "/"},
          {"VELTRANE_PAYLOAD_DIR", (sandbox / "payload").string()},
          {"VELTRANE_AUTOPLAY", "1"},
          {"HOME", (sandbox / "home").string()}};
}

// The installer's window once it shows (within 30 s); nothing when the
// installer ends first or it never shows.
std::optional<Geometry> shown_window(const XSession& screen, const WindowedInstaller& app) {
  std::optional<Geometry> window;
  wait_until([&] { return (window = screen.installer_window()).has_value() || !app.running(); }, 30s);
  return window;
}

// The middle of the ✕ of the title bar: 36 pixels wide, 8 in from the right
// edge, in the middle of the 44-pixel bar.
std::pair<int, int> close_button_of(const Geometry& window) {
  return {window.x + window.width - 8 - 18, window.y + 22};
}

// The required runtime with its one package, which `feed` serves.
json runtime_with_one_package(RouteServer& feed) {
  const std::string runtime_deb = contents("runtime deb", 3000);
  feed.route("/DGX/veltrane-runtime_1.5.1-1_test.deb", {200, runtime_deb, "application/octet-stream", 0});
  return {{"id", "runtime"},
          {"name", "Orvalis + runtime"},
          {"tagline", "veltrane runtime"},
          {"required", true},
          {"priority", 10},
          {"artifacts", json::array({{{"file", "veltrane-runtime_1.5.1-1_test.deb"},
                                      {"size", runtime_deb.size()},
                                      {"method", "deb"},
                                      {"label", "veltrane-runtime 1.5.1 · core daemon"},
                                      {"sha256", sha256_of(runtime_deb)}}})}};
}

// Inside window-run: the whole run.
void install_inside_the_window(Feed served) {
  const auto system_before = listing(kSystemState);
  TempDir sandbox;
  StandinBin bin{{"id", "apt-get", "dpkg", "systemctl", "sudo", "pkexec", "xdg-open"}};
  bin.as_root(true);
  RouteServer feed;
  RouteServer daemon;
  // The misbehaving server of the Faults run.
  TestHttpServer faulty;
  daemon.route("/health", {200, R"({"ok":true})", "application/json", 0});

  const fs::path data = sandbox.path() / "data" / "Veltrane";
  const fs::path models = sandbox.path() / "models";
  const fs::path cache = sandbox.path() / "cache" / "Veltrane" / "installer" / "DGX";
  fs::create_directories(sandbox / "payload");
  write_text(data / "proxy-token", "tok-window\n");
  // The desktop program: leaves its mark and ends.
  const fs::path desktop = data / "orvalis-desktop";
  write_text(desktop, "#!/bin/sh\necho started > \"$0.started\"\n");
  fs::permissions(desktop, fs::perms(0755));
  const fs::path started_mark = data / "orvalis-desktop.started";

  // The feed: the runtime's two packages, two model files; nothing runs in
  // the background.
  struct Art {
    std::string file, bytes, method, label;
    std::string url = "";  // else the feed's copy
  };
  struct Comp {
    std::string id, name, tagline;
    bool required;
    int priority;
    std::vector<Art> artifacts;
    bool health_step;
  };
  std::vector<Comp> comps = {
      {"runtime", "Orvalis + runtime", "veltrane runtime", true, 10,
       {{"veltrane-runtime_1.5.1-1_test.deb", contents("runtime deb", 3000), "deb",
         "veltrane-runtime 1.5.1 · core daemon"},
        {"Orvalis_1.5.1_test.deb", contents("cockpit deb", 2000), "deb", "Orvalis 1.5.1 · cockpit"}},
       true},
      {"starter-brain", "Starter brain", "Llama 3.2 1B — answers before the big models land", false, 20,
       {{"starter.gguf", contents("starter model", 4000), "store", "Llama 3.2 1B Instruct · Q4_K_M"}}, false},
      {"memory-index", "Memory index", "nomic-embed v1.5 — recall across nights", false, 21,
       {{"memory.gguf", contents("memory model", 1500), "store", "nomic-embed-text v1.5 · Q8_0"}}, false},
  };
  if (served == Feed::Faults) {
    // Every answer for the starter model is cut after 10 kB; its third
    // request waits until the window has been saved mid-retry.
    constexpr std::uint64_t kStarter = 40'000;
    faulty.add_file("/starter.gguf", kStarter, 81, FileBehaviour{.fault_times = -1, .cut_after = 10'000});
    faulty.hold("/starter.gguf", "GET", 3);
    comps[1].artifacts[0].bytes = seeded_bytes(81, 0, kStarter);
    comps[1].artifacts[0].url = faulty.url("/starter.gguf");
    // The memory model's address redirects to a file: address.
    faulty.add_redirect("/memory.gguf", "file:///etc/passwd");
    comps[2].artifacts[0].url = faulty.url("/memory.gguf");
    // A last pack keeps the install act up until the rows have been saved:
    // its post step waits for an address that answers 503 until then.
    comps.push_back({"later-pack", "Later pack", "waits until the rows are saved", false, 30,
                     {{"later.gguf", contents("later pack", 2000), "store", "later · Q4"}}, false});
    daemon.route("/later-health", {503, "not yet", "text/plain", 0});
  }
  json components = json::array();
  for (const auto& c : comps) {
    json arts = json::array();
    for (const auto& a : c.artifacts) {
      json art = {{"file", a.file},
                  {"size", a.bytes.size()},
                  {"method", a.method},
                  {"label", a.label},
                  {"sha256", sha256_of(a.bytes)}};
      if (a.method == "store") art["dest"] = "{models}";
      if (!a.url.empty()) art["url"] = a.url;
      arts.push_back(art);
      std::string body = a.bytes;
      if (served == Feed::WrongChecksum && a.file == comps[0].artifacts[0].file) body[100] ^= 0x20;
      feed.route("/DGX/" + a.file, {200, body, "application/octet-stream", 0});
    }
    json j = {{"id", c.id},       {"name", c.name},         {"tagline", c.tagline},
              {"required", c.required}, {"default", true}, {"background", false},
              {"priority", c.priority}, {"artifacts", arts}};
    if (c.health_step) {
      j["post"] = json::array(
          {{{"label", "Waking the runtime"}, {"health", daemon.url("/health")}, {"timeoutSec", 5}}});
    }
    if (c.id == "later-pack") {
      j["post"] = json::array(
          {{{"label", "Waking the pack"}, {"health", daemon.url("/later-health")}, {"timeoutSec", 90}}});
    }
    components.push_back(j);
  }
  json manifest = feed_manifest(models, components, {"{data}/no-such-app", "{data}/orvalis-desktop"});
  manifest["mission"] = {{"health", daemon.url("/health")}, {"tokenFile", "{data}/proxy-token"},
                         {"window", "quiet"}, {"file", "{data}/first-mission.json"}};
  feed.route("/DGX/manifest.json", {200, manifest.dump(), "application/json", 0});

  XSession screen;
  ASSERT_TRUE(screen.open()) << "no X display inside window-run";

  WindowedInstaller app(window_env(sandbox, feed));
  ASSERT_TRUE(app.started()) << app.error();
  auto outputs = [&] { return app.outputs(); };
  auto running = [&] { return app.running(); };

  // The window shows.
  const std::optional<Geometry> window = shown_window(screen, app);
  ASSERT_TRUE(window.has_value()) << "the installer ended without a window\n" << outputs();

  if (served == Feed::Faults) {
    // The starter model's third request waits at the server, after two cut
    // answers; the worker has installed the runtime and waits for the
    // starter model. The install act's rows show its retry.
    ASSERT_TRUE(wait_until([&] { return faulty.requests("/starter.gguf", "GET") >= 3 || !running(); }, 60s))
        << outputs();
    ASSERT_TRUE(wait_until([&] { return !bin.calls_of("apt-get").empty() || !running(); }, 60s)) << outputs();
    ASSERT_TRUE(running()) << outputs();
    // The act has faded in and a tick or two have shown the rows.
    std::this_thread::sleep_for(2000ms);
    save_window(*window, "window-rows-retrying.png");
    faulty.release_hold("/starter.gguf");
    // The starter model comes in four requests, each from the bytes held;
    // the memory model failed at its one request; the last pack waits in
    // its post step.
    ASSERT_TRUE(wait_until(
        [&] {
          return (read_text(models / "starter.gguf") == comps[1].artifacts[0].bytes &&
                  !daemon.requests("/later-health").empty()) ||
                 !running();
        },
        60s))
        << outputs();
    std::vector<std::string> ranges;
    for (const auto& r : faulty.log_for("/starter.gguf")) {
      if (r.method == "GET") ranges.push_back(r.range.value_or("-"));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"-", "bytes=10000-", "bytes=20000-", "bytes=30000-"}));
    std::this_thread::sleep_for(2000ms);
    save_window(*window, "window-rows-retried-and-failed.png");
    daemon.route("/later-health", {200, R"({"ok":true})", "application/json", 0});
  }

  // The page commits by itself: the model files (and, from a whole feed,
  // the package transaction) appear, with nothing sent to the window.
  auto placed = [&] {
    if (served == Feed::Faults) {
      return read_text(models / "starter.gguf") == comps[1].artifacts[0].bytes &&
             read_text(models / "later.gguf") == comps[3].artifacts[0].bytes &&
             !bin.calls_of("apt-get").empty();
    }
    return read_text(models / "starter.gguf") == comps[1].artifacts[0].bytes &&
           read_text(models / "memory.gguf") == comps[2].artifacts[0].bytes &&
           (served == Feed::WrongChecksum || !bin.calls_of("apt-get").empty());
  };
  ASSERT_TRUE(wait_until([&] { return placed() || !running(); }, 60s)) << outputs();
  ASSERT_TRUE(placed()) << "the installer ended before the files were in place\n" << outputs();
  if (served == Feed::Faults) {
    // The refused redirect was asked for once per job (the prefetch's and
    // the commit's), never retried, and nothing of it was placed.
    int memory_gets = 0;
    for (const auto& r : faulty.log_for("/memory.gguf")) memory_gets += r.method == "GET" ? 1 : 0;
    EXPECT_GE(memory_gets, 1);
    EXPECT_LE(memory_gets, 2);
    EXPECT_FALSE(fs::exists(models / "memory.gguf"));
  }
  if (served != Feed::WrongChecksum) {
    std::vector<std::string> debs;
    const auto apt_calls = bin.calls_of("apt-get");
    for (const auto& arg : apt_calls.front()) {
      if (arg.ends_with(".deb")) debs.push_back(arg);
    }
    EXPECT_EQ(debs, (std::vector<std::string>{(cache / "veltrane-runtime_1.5.1-1_test.deb").string(),
                                              (cache / "Orvalis_1.5.1_test.deb").string()}));
    EXPECT_EQ(apt_calls.size(), 1u);
  } else {
    // The runtime failed its checksum: nothing was handed to the package
    // manager and the bad file is gone.
    EXPECT_TRUE(bin.calls_of("apt-get").empty());
    EXPECT_FALSE(fs::exists(cache / "veltrane-runtime_1.5.1-1_test.deb"));
  }

  // The done act comes 900 ms after "all-done", which follows the last file
  // at once, and takes 0.6 s to fade in over the install act (its lines rise
  // for 0.8 s); then the window is saved.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(running()) << outputs();
  save_window(*window, served == Feed::Whole           ? "window-done.png"
                       : served == Feed::WrongChecksum ? "window-done-failed.png"
                                                       : "window-done-faults.png");

  if (served != Feed::WrongChecksum) {
    // Enter, until the desktop program has started.
    const bool launched = wait_until(
        [&] {
          if (fs::exists(started_mark) || !running()) return true;
          screen.enter_over(*window);
          std::this_thread::sleep_for(250ms);
          return fs::exists(started_mark);
        },
        20s);
    ASSERT_TRUE(launched && fs::exists(started_mark)) << "the desktop program never started\n" << outputs();
  } else {
    // Enter takes the done act's main button: with the runtime missing that
    // closes the window; it never launches.
    const bool closed = wait_until(
        [&] {
          if (!running()) return true;
          screen.enter_over(*window);
          std::this_thread::sleep_for(250ms);
          return !running();
        },
        20s);
    ASSERT_TRUE(closed) << "Enter did not close the window\n" << outputs();
    EXPECT_FALSE(fs::exists(started_mark)) << "a failed install launched the desktop program";
  }

  // The window closes by itself and the installer ends with 0.
  ASSERT_TRUE(wait_until([&] { return !running(); }, 20s)) << "the window stayed open\n" << outputs();
  app.expect_ended_with(0);
  EXPECT_FALSE(screen.installer_window().has_value());

  EXPECT_FALSE(fs::exists(data / "first-mission.json"));
  EXPECT_EQ(listing(kSystemState), system_before);
}

// A mask line of /proc/<pid>/status ("SigBlk", "SigIgn"), or nothing when
// the process has gone.
std::optional<unsigned long long> signal_mask(pid_t pid, const std::string& name) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// The stop's signals as the masks of /proc show them: SIGHUP, SIGINT and
// SIGTERM (bits 0, 1 and 14).
constexpr unsigned long long kStopSignalBits = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));

// The processes of the installer's group whose name starts with "WebKit".
std::vector<pid_t> web_processes(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& member : veltrane::testing::group_members(group)) {
    if (member.zombie()) continue;
    if (read_text("/proc/" + std::to_string(member.pid) + "/comm").rfind("WebKit", 0) == 0) found.push_back(member.pid);
  }
  return found;
}

// The private X server of this window-run: the Xvfb in this test's network
// namespace; 0 when there is none.
pid_t this_x_server() {
  std::error_code ec;
  const auto own = fs::read_symlink("/proc/self/ns/net", ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_text(entry.path() / "comm") != "Xvfb\n") continue;
    std::error_code link;
    if (fs::read_symlink(entry.path() / "ns" / "net", link) == own && !link) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Inside window-run: the window closed with its ✕ while a model file drips,
// or (with `signal`) stopped by SIGTERM, as a logout or a session manager
// ends it, or by SIGHUP, as when the terminal it was started from closes. The feed's drip sends the first 4,300 bytes of the file and then
// holds the rest back; once the program has read them, the ✕ of the title
// bar is clicked, or the signal sent. The program ends with 0 after the ✕
// (128 + the signal after the signal), the part file holds every byte the
// drip sent, and the next run (in the terminal) asks for the rest only.
void close_during_a_drip_inside_the_window(int signal = 0, bool frozen_display = false) {
  constexpr std::uint64_t kSize = 40'000;
  constexpr std::uint64_t kHeld = 4'300;
  constexpr std::uint64_t kSeed = 55;
  const auto system_before = listing(kSystemState);
  TempDir sandbox;
  StandinBin bin{{"id", "apt-get", "dpkg", "systemctl", "sudo", "pkexec", "xdg-open"}};
  bin.as_root(true);
  RouteServer feed;
  TestHttpServer drip;
  FileBehaviour dripping;
  dripping.throttle = 4'000;
  dripping.fault_times = -1;
  dripping.stall_after = kHeld;
  dripping.stall_for = std::chrono::minutes(5);
  drip.add_file("/starter.gguf", kSize, kSeed, dripping);

  const fs::path models = sandbox.path() / "models";
  fs::create_directories(sandbox / "payload");
  const json components = json::array(
      {runtime_with_one_package(feed),
       {{"id", "starter-brain"},
        {"name", "Starter brain"},
        {"tagline", "Llama 3.2 1B — answers before the big models land"},
        {"required", false},
        {"default", true},
        {"background", false},
        {"priority", 20},
        {"artifacts", json::array({{{"file", "starter.gguf"},
                                    {"size", kSize},
                                    {"method", "store"},
                                    {"dest", "{models}"},
                                    {"url", drip.url("/starter.gguf")},
                                    {"label", "Llama 3.2 1B Instruct · Q4_K_M"},
                                    {"sha256", sha256_of(seeded_bytes(kSeed, 0, kSize))}}})}}});
  const json manifest = feed_manifest(models, components, {"{data}/no-such-app"});
  feed.route("/DGX/manifest.json", {200, manifest.dump(), "application/json", 0});

  XSession screen;
  ASSERT_TRUE(screen.open()) << "no X display inside window-run";
  const auto env = window_env(sandbox, feed);
  WindowedInstaller app(env);
  ASSERT_TRUE(app.started()) << app.error();
  auto outputs = [&] { return app.outputs(); };
  auto running = [&] { return app.running(); };

  const std::optional<Geometry> window = shown_window(screen, app);
  ASSERT_TRUE(window.has_value()) << "the installer ended without a window\n" << outputs();

  // The page has committed (the runtime's package went to apt-get) and the
  // drip has sent what it sends; the program has read every byte of it.
  ASSERT_TRUE(wait_until(
      [&] { return (drip.bytes_sent() >= kHeld && !bin.calls_of("apt-get").empty()) || !running(); }, 60s))
      << outputs();
  ASSERT_TRUE(running()) << outputs();
  ASSERT_EQ(drip.bytes_sent(), kHeld);
  ASSERT_TRUE(drip.wait_all_read()) << "the program never read what the drip sent";
  // The web engine's processes were started with the default signal mask
  // and actions: the stop's signals neither blocked nor ignored.
  const auto web = web_processes(app.pid());
  EXPECT_GE(web.size(), 2u) << "no web processes in the installer's group";
  for (const pid_t pid : web) {
    const auto blocked = signal_mask(pid, "SigBlk");
    const auto ignored = signal_mask(pid, "SigIgn");
    if (!blocked || !ignored) continue;  // gone meanwhile
    EXPECT_EQ(*blocked & kStopSignalBits, 0ULL) << read_text("/proc/" + std::to_string(pid) + "/comm");
    EXPECT_EQ(*ignored & kStopSignalBits, 0ULL) << read_text("/proc/" + std::to_string(pid) + "/comm");
  }
  // A display that takes nothing more (its server stopped): the window
  // cannot close, and only the stop's deadline ends the program.
  pid_t x_server = 0;
  struct Thaw {
    pid_t& pid;
    ~Thaw() {
      if (pid != 0) ::kill(pid, SIGCONT);
    }
  } thaw{x_server};
  if (frozen_display) {
    x_server = this_x_server();
    ASSERT_NE(x_server, 0) << "no X server of this run";
    ASSERT_EQ(::kill(x_server, SIGSTOP), 0);
    // The page draws on; the window's thread soon waits on the server.
    std::this_thread::sleep_for(1500ms);
  }
  const auto stopped_at = std::chrono::steady_clock::now();
  if (signal == 0) {
    // The install act has faded in and a tick or two have shown the rows.
    std::this_thread::sleep_for(2000ms);
    save_window(*window, "window-before-close.png");
    const auto [x, y] = close_button_of(*window);
    screen.click_at(x, y);
  } else {
    ASSERT_EQ(::kill(app.pid(), signal), 0);
  }
  ASSERT_TRUE(wait_until([&] { return !running(); }, 20s)) << "the window stayed open\n" << outputs();
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  if (frozen_display) {
    // At the stop's deadline, 15 s after the signal, and not much later.
    EXPECT_GE(took, 14s) << outputs();
    EXPECT_LE(took, 18s) << outputs();
    ::kill(x_server, SIGCONT);
    x_server = 0;
  }
  app.expect_ended_with(signal == 0 ? 0 : 128 + signal);
  EXPECT_FALSE(screen.installer_window().has_value());

  // Every byte the drip sent is in the part file.
  const std::string part = read_text(models / ".installer" / "starter.gguf.part");
  EXPECT_EQ(part.size(), kHeld) << outputs();
  EXPECT_TRUE(part == seeded_bytes(kSeed, 0, part.size())) << "the part file holds other bytes";
  EXPECT_FALSE(fs::exists(models / "starter.gguf"));

  // The next run (in the terminal) asks the drip for the rest only.
  drip.set_behaviour("/starter.gguf", FileBehaviour{});
  drip.clear_log();
  process::SpawnOptions again;
  again.argv = {kInstaller, "--headless", "--yes"};
  again.env_set = env;
  again.env_unset = {"VELTRANE_OFFLINE", "APPIMAGE", "WAYLAND_DISPLAY", "SUDO_USER", "PKEXEC_UID",
                     "VELTRANE_AUTOPLAY", kInside};
  again.group = process::Group::Own;
  auto next = process::run(again, 60s);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE(next->timed_out);
  EXPECT_EQ(next->status.code, 0) << next->out << next->err;
  std::vector<std::string> ranges;
  for (const auto& r : drip.log_for("/starter.gguf")) {
    if (r.method == "GET") ranges.push_back(r.range.value_or("-"));
  }
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front(), "bytes=" + std::to_string(kHeld) + "-");
  EXPECT_TRUE(read_text(models / "starter.gguf") == seeded_bytes(kSeed, 0, kSize));
  EXPECT_EQ(listing(kSystemState), system_before);
}

// Inside window-run: the window closed with its ✕ while the runtime's
// packages are being installed (the stand-in apt-get waits until the test
// lets it go). Before the click the close button says, over the pointer,
// that the package installation under way finishes in the background (the
// window is saved with the pointer on it); the click closes the window at
// once, the program ends with 0 and says the same on standard error, and
// the transaction goes on after it to its end.
void close_during_the_package_transaction_inside_the_window() {
  const auto system_before = listing(kSystemState);
  TempDir sandbox;
  StandinBin bin{{"id", "apt-get", "dpkg", "systemctl", "sudo", "pkexec", "xdg-open"}};
  bin.as_root(true);
  const fs::path release = sandbox.path() / "release-apt";
  const fs::path finished = sandbox.path() / "apt-finished";
  // Bounded: 60 s at most.
  bin.script("apt-get", "i=0\nwhile [ ! -e '" + release.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        "echo done > '" + finished.string() + "'\n");
  RouteServer feed;
  const fs::path models = sandbox.path() / "models";
  fs::create_directories(sandbox / "payload");
  const json components = json::array({runtime_with_one_package(feed)});
  const json manifest = feed_manifest(models, components, {"{data}/no-such-app"});
  feed.route("/DGX/manifest.json", {200, manifest.dump(), "application/json", 0});

  XSession screen;
  ASSERT_TRUE(screen.open()) << "no X display inside window-run";
  WindowedInstaller app(window_env(sandbox, feed));
  ASSERT_TRUE(app.started()) << app.error();
  auto outputs = [&] { return app.outputs(); };
  auto running = [&] { return app.running(); };
  struct Release {
    fs::path file;
    ~Release() { write_text(file, "go\n"); }
  } let_go{release};

  const std::optional<Geometry> window = shown_window(screen, app);
  ASSERT_TRUE(window.has_value()) << "the installer ended without a window\n" << outputs();
  ASSERT_TRUE(wait_until([&] { return !bin.calls_of("apt-get").empty() || !running(); }, 60s)) << outputs();
  ASSERT_TRUE(running()) << outputs();

  // The pointer on the ✕ of the title bar: a tick or two show the row
  // installing, and the button's words come up.
  const auto [x, y] = close_button_of(*window);
  screen.move_to(x, y);
  std::this_thread::sleep_for(2500ms);
  // With room around the window's top right corner for the button's words.
  save_window(Geometry{window->x, window->y, std::min(window->width + 200, 1600 - window->x), window->height + 60},
              "window-close-during-packages.png");
  screen.click_at(x, y);
  ASSERT_TRUE(wait_until([&] { return !running(); }, 20s)) << "the window stayed open\n" << outputs();
  EXPECT_FALSE(fs::exists(finished)) << "the window waited for the transaction";
  // The transaction goes on after the program, to its end.
  write_text(release, "go\n");
  app.expect_ended_with(0);
  EXPECT_TRUE(wait_until([&] { return fs::exists(finished); }, 20s)) << "the transaction did not finish";
  EXPECT_NE(outputs().find("  The package installation under way (Orvalis + runtime) finishes in the background: "
                           "let it end before the next run.\n"),
            std::string::npos)
      << outputs();
  EXPECT_EQ(listing(kSystemState), system_before);
}

// Runs `test` again inside one window-run, where it does the work.
void run_inside_window_run(const std::string& test) {
  process::SpawnOptions o;
  o.argv = {WINDOW_RUN, fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test};
  o.env_set = {{kInside, "1"}};
  o.group = process::Group::Own;
  auto run = process::run(o, 150s);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_FALSE(run->timed_out) << run->out << run->err;
  EXPECT_EQ(run->status.code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test."), std::string::npos) << run->out << run->err;
}

// Inside window-run, `inside` does the work; outside it, the running test
// runs itself again inside one window-run.
void in_window_run(const std::function<void()>& inside) {
  if (std::getenv(kInside) != nullptr) {
    inside();
    return;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  run_inside_window_run(std::string(test->test_suite_name()) + "." + test->name());
}

TEST(InstallerWindowInstall, InstallsATestManifestByItselfUnderXvfb) {
  in_window_run([] { install_inside_the_window(Feed::Whole); });
}

TEST(InstallerWindowInstall, ADroppingFeedIsRetriedAndARefusedRedirectFailsAtOnce) {
  in_window_run([] { install_inside_the_window(Feed::Faults); });
}

TEST(InstallerWindowInstall, ClosingTheWindowKeepsWhatTheDownloadsReceived) {
  in_window_run([] { close_during_a_drip_inside_the_window(); });
}

TEST(InstallerWindowInstall, SigtermKeepsWhatTheDownloadsReceivedAsTheCloseDoes) {
  in_window_run([] { close_during_a_drip_inside_the_window(SIGTERM); });
}

TEST(InstallerWindowInstall, SighupKeepsWhatTheDownloadsReceivedAsTheCloseDoes) {
  in_window_run([] { close_during_a_drip_inside_the_window(SIGHUP); });
}

// The X server stops (a display that takes nothing more) and SIGTERM comes:
// the window cannot close, the downloads keep what they received all the
// same, and the stop's deadline ends the program with 143.
TEST(InstallerWindowInstall, AStopThatCannotCloseTheWindowEndsAtTheDeadline) {
  in_window_run([] { close_during_a_drip_inside_the_window(SIGTERM, true); });
}

TEST(InstallerWindowInstall, ClosingDuringThePackageTransactionSaysItFinishesInTheBackground) {
  in_window_run([] { close_during_the_package_transaction_inside_the_window(); });
}

TEST(InstallerWindowInstall, AComponentWithAWrongChecksumLeavesNoLaunchAsTheMainAction) {
  in_window_run([] { install_inside_the_window(Feed::WrongChecksum); });
}

}  // namespace
