// Entry of veltrane-platform-installer: picks one mode from the command line
// and the environment. The terminal installer and the window come with the
// installer shell; until then those modes start and end at once.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry.hpp"
#include "veltrane/installer/elevated_helper.hpp"

namespace entry = veltrane::installer::entry;
namespace elevated = veltrane::installer::elevated;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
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
    case entry::Mode::Window:
      return 0;
  }
  return 0;
}
