// Entry of veltrane-platform-installer: picks one mode from the command line
// and the environment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "argv_wipe.hpp"
#include "entry.hpp"
#include "headless.hpp"
#include "headless_format.hpp"
#include "headless_stop.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"
#include "window/window_app.hpp"
#include "window/window_context.hpp"

namespace entry = veltrane::installer::entry;
namespace elevated = veltrane::installer::elevated;
namespace headless = veltrane::installer::headless;
namespace window = veltrane::installer::window;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Provider keys leave the process's visible command line at once; `args`
  // holds the only copy.
  entry::wipe_flag_values(argc, argv, "--key");

  const auto choice = entry::choose_mode(args, std::getenv("DISPLAY") != nullptr,
                                         std::getenv("WAYLAND_DISPLAY") != nullptr);
  switch (choice.mode) {
    case entry::Mode::Serve:
      return elevated::serve();
    case entry::Mode::TaskFile:
      return elevated::run_task_file(choice.task_file);
    case entry::Mode::Version:
      std::printf("%s\n", entry::version_line().c_str());
      return 0;
    case entry::Mode::Help:
      std::printf("%s\n", entry::help_text().c_str());
      return 0;
    case entry::Mode::Terminal: {
      const int status = headless::run_headless_blocking(args);
      if (status < 128) return status;
      // Stopped by a signal: a transfer that did not stop in time, or the
      // install worker, may still run; leave without running static
      // destructors under them.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(status);
    }
    case entry::Mode::Window: {
      // SIGINT, SIGTERM (a logout, a session manager) and SIGHUP (the
      // terminal it was started from closed) close the window as its ✕
      // does: the downloads keep what they received. Taken before any other
      // thread starts; one that comes before the engine exists ends the
      // program at once (nothing has been downloaded).
      auto stop = std::make_shared<headless::StopRequest>();
      if (!headless::watch_stop_signals(stop, {"", headless::kStopDeadline})) stop.reset();
      window::ProbeHooks hooks;
      std::shared_ptr<veltrane::installer::Engine> engine_in_use;
      hooks.after_setup = [stop, &engine_in_use](brisel::AppHandle& app) {
        engine_in_use = app.state<veltrane::installer::Engine>();
        if (!stop) return;
        (void)stop->listen(
            [app] {
              // The downloads stop at once, from this thread; the window then
              // closes on its own thread, as after a click of its ✕.
              if (auto eng = app.state<veltrane::installer::Engine>()) veltrane::installer::engine::begin_close(*eng);
              app.post_main([app] { (void)app.window("main").close(); });
            },
            [app] {
              if (auto eng = app.state<veltrane::installer::Engine>()) {
                (void)veltrane::installer::engine::close_downloads(*eng);
              }
            });
      };
      int status = window::run_window(window::program_context, hooks);
      if (status == 0 && stop && stop->signal() != 0) status = 128 + stop->signal();
      // The window has gone, and with it the page that showed the rows: a
      // package transaction under way goes on as administrator (the helper
      // finishes it once its input has closed), which the terminal the
      // window was started from hears.
      if (engine_in_use) {
        const auto names = headless::packages_under_way(
            *engine_in_use, veltrane::installer::engine::manifest(*engine_in_use));
        std::fputs(headless::background_install_line(names).c_str(), stderr);
      }
      // Engine tasks may still run (the close waits only for the downloads
      // to keep what they received): leave without running static
      // destructors under them.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(status);
    }
  }
  return 0;
}
