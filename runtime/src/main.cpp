// Entry of veltrane-runtime, the desktop console.
#include <unistd.h>

#include <cstdio>

#include "app_context.hpp"
#include "shell.hpp"

int main() {
  int status = veltrane::runtime::program_main(veltrane::runtime::build_context);
  // Background threads keep running until the process ends: leave without
  // running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
