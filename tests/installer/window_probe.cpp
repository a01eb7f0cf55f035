// The installer's window as the program builds it, with a probe page in
// place of the installer's own, for the window test (tests/support/
// window-run). A thread of the probe watches the window through an X
// connection of its own and cues the page through events:
//   the title, the engine's tick reaching the page, the compact window on
//   and off, a resize below the minimum, a drag on the drag region (the X
//   server's test extension), and the close from the page.
// `window_probe throw` runs the window with a context factory that throws.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <brisel/app.hpp>

#include "window/window_app.hpp"
#include "window/window_context.hpp"

namespace probe_assets {
brisel::AssetTable table();  // packed at build time from window/probe_page
}  // namespace probe_assets

namespace {

using namespace std::chrono_literals;

void report(const std::string& line) {
  std::printf("PROBE %s\n", line.c_str());
  std::fflush(stdout);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  std::string text() const {
    return std::to_string(width) + "x" + std::to_string(height) + " at (" + std::to_string(x) + ", " +
           std::to_string(y) + ")";
  }
};

class XWatch {
 public:
  XWatch() : display_(XOpenDisplay(nullptr)) {}
  ~XWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The top-level window titled `title`, if there is one.
  Window find(const std::string& title) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  Geometry geometry(Window w) {
    Geometry g;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, w, &attrs)) return g;
    Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
    g.width = attrs.width;
    g.height = attrs.height;
    return g;
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// Waits until `check` holds (polling), at most `limit`.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

void watch(brisel::AppHandle app) {
  XWatch x;
  if (!x.ok()) return report("x FAIL no display");
  Window win = 0;
  if (!wait_until([&] { return (win = x.find("Orvalis DGX Setup")) != 0; }, 20s)) {
    return report("title FAIL no window titled Orvalis DGX Setup");
  }
  report("title ok");

  // The window is up and its engine made, and nothing has asked for the
  // network: the HTTP library and the dozen behind it are not loaded yet.
  {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool mapped = false;
    while (std::getline(maps, line)) mapped = mapped || line.find("libcurl") != std::string::npos;
    report(std::string("libcurl_unmapped ") + (mapped ? "FAIL libcurl is mapped at start" : "ok"));
  }

  // The page may not have subscribed yet when a cue goes out (an event
  // before that is lost): each cue is repeated until its effect shows.
  auto cue_until = [&](const std::string& what, const brisel::json& payload, Geometry want) {
    Geometry got;
    bool ok = false;
    for (int round = 0; round < 20 && !ok; ++round) {
      app.emit("probe:mini", payload);
      ok = wait_until([&] {
        got = x.geometry(win);
        return got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height;
      }, 2s);
    }
    report(what + (ok ? " ok" : " FAIL " + got.text() + ", expected " + want.text()));
  };
  cue_until("mini_on", brisel::json{{"on", true}}, {1182, 878, 400, 104});
  cue_until("mini_off", brisel::json{{"on", false}}, {210, 140, 1180, 720});

  // A resize below the minimum, as the window system would ask it.
  (void)app.window("main").set_size(500, 400);
  Geometry after;
  const bool held = wait_until([&] {
    after = x.geometry(win);
    return after.width == 940 && after.height == 620;
  }, 5s);
  report(std::string("min_size ") + (held ? "ok" : "FAIL " + after.text()));

  // A drag on the page's drag region.
  const Geometry before = x.geometry(win);
  const int sx = before.x + 300, sy = before.y + 18;
  x.move_pointer(sx, sy);
  std::this_thread::sleep_for(200ms);
  x.button(true);
  std::this_thread::sleep_for(1500ms);  // the press reaches the page, its call the main thread
  for (int i = 1; i <= 20; ++i) {
    x.move_pointer(sx + 150 * i / 20, sy + 100 * i / 20);
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(200ms);
  x.button(false);
  Geometry moved;
  const bool dragged = wait_until([&] {
    moved = x.geometry(win);
    return moved.x != before.x || moved.y != before.y;
  }, 5s);
  report(std::string("drag ") + (dragged ? "ok" : "FAIL still " + moved.text()));

  // Repeated until the window is gone and the process ends.
  for (int round = 0; round < 30; ++round) {
    app.emit("probe:close", brisel::json::object());
    std::this_thread::sleep_for(1s);
  }
  report("close FAIL the window is still open");
}

}  // namespace

int main(int argc, char** argv) {
  using veltrane::installer::window::ProbeHooks;
  namespace window = veltrane::installer::window;
  if (argc > 1 && std::string(argv[1]) == "throw") {
    return window::run_window([]() -> brisel::Context { throw std::runtime_error("no context today"); });
  }
  ProbeHooks hooks;
  hooks.console_to_stdout = true;
  hooks.after_setup = [](brisel::AppHandle& app) { std::thread(watch, app).detach(); };
  const int status = window::run_window([] { return window::build_context(probe_assets::table()); }, hooks);
  report("exit " + std::to_string(status));
  std::fflush(stdout);
  _exit(status);
}
