#pragma once
// The desktop program as shipped, for benchmarks that run it as a child of
// their own under tests/support/window-run: it prints its pairing code
// ("BENCH pairing_code <code>") once its set-up has started the phone
// bridge, so that the benchmark can pair phones with it; and the way such a
// benchmark runs itself again inside window-run.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "runtime_state.hpp"
#include "shell.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::bench {

inline int run_desk() {
  veltrane::runtime::ContextFactory factory = [] { return veltrane::runtime::build_context(); };
  veltrane::runtime::StartedHook on_started = [](brisel::AppHandle& app) {
    if (auto state = app.state<veltrane::runtime::RuntimeState>()) {
      std::printf("BENCH pairing_code %s\n", state->pairing->copy().code.c_str());
    }
    std::fflush(stdout);
  };
  const int status = veltrane::runtime::program_main(factory, on_started);
  std::fflush(stdout);
  _exit(status);
}

// Runs this benchmark again, with `args`, inside `window_run` (a network
// namespace of its own with only loopback up, Xvfb, a session bus), with
// `inside` set in its environment so that it knows; its output goes where
// ours goes. Its exit code (3 for a goal missed, as scripts/bench reads it),
// or 1 when it could not run or a signal ended it.
inline int run_inside(const std::string& window_run, const std::string& self, const std::vector<std::string>& args,
                      const char* inside) {
  namespace process = veltrane::process;
  process::SpawnOptions o;
  o.argv = {window_run, self};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env_set = {{inside, "1"}};
  o.group = process::Group::Own;
  o.stdout_mode = process::Output::Inherit;
  o.stderr_mode = process::Output::Inherit;
  auto child = process::spawn(o);
  if (!child) {
    std::cerr << child.error() << "\n";
    return 1;
  }
  auto status = child->wait();
  return status && status->code >= 0 ? status->code : 1;
}

}  // namespace veltrane::bench
