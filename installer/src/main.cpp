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
#include "stop.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"
#include "window/window_app.hpp"
#include "window/window_context.hpp"

namespace entry = veltrane::installer::entry;
namespace elevated = veltrane::installer::elevated;
namespace headless = veltrane::installer::headless;
namespace stop = veltrane::installer::stop;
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
      auto stop = std::make_shared<stop::StopRequest>();
      if (!stop::watch_signals(stop, stop::Face::window)) stop.reset();
      const int status = window::run_window(window::program_context, {}, stop);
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
