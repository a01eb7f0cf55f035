#pragma once
// Terminal mode: the installer without a window (over SSH, on a machine
// without a display, or when asked with --headless or --list). It builds the
// same engine as the window, prints the machine profile, lists or asks about
// the components, commits the selection, stores provider keys and the first
// mission given on the command line, redraws a progress block until the
// install has finished, and prints a one-line summary.
#include <string>
#include <vector>

namespace veltrane::installer::headless {

// The whole terminal installer over `args` (the program's path first);
// blocks until it has finished. The exit code: 0 (listed, or installed
// without errors), 1 (commit refused), 2 (finished with errors).
int run_headless_blocking(const std::vector<std::string>& args);

}  // namespace veltrane::installer::headless
