#pragma once
// What the component worker hands to every installation step of one
// component: the engine's folders, the component's log sink (each line
// becomes an "info" line of that component's log) and whether the installer
// runs in terminal mode (which decides how administrator rights are asked
// for).
#include <functional>
#include <string>

#include "veltrane/installer/machine/dirs.hpp"

namespace veltrane::installer {

struct InstallCtx {
  Dirs dirs;
  std::function<void(const std::string&)> log;  // may be empty: lines dropped
  bool terminal = false;

  void log_line(const std::string& line) const {
    if (log) log(line);
  }
};

}  // namespace veltrane::installer
