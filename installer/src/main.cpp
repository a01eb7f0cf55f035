// Entry of veltrane-platform-installer: picks one mode from the command line
// and the environment.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "argv_wipe.hpp"
#include "entry.hpp"
#include "headless.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"

namespace entry = veltrane::installer::entry;
namespace elevated = veltrane::installer::elevated;
namespace headless = veltrane::installer::headless;

// The status the entry ends with when the installer window cannot be made.
constexpr int kNoWindow = 101;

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
    case entry::Mode::Terminal:
      return headless::run_headless_blocking(args);
    case entry::Mode::Window:
      std::fputs("the installer window is not part of this build; run it with --headless\n",
                 stderr);
      return kNoWindow;
  }
  return 0;
}
