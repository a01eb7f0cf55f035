#pragma once
// Starting the installed desktop application at the end of an install, and
// the desktop's opener for a folder or an address.
#include <memory>
#include <string>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::install {

// Starts "xdg-open" (looked up on PATH) with `target` as its one argument,
// standard streams on the null device, and does not wait for it. Failure:
// "open {target}: {system error}".
Result<void> xdg_open(const std::string& target);

}  // namespace veltrane::installer::install

namespace veltrane::installer::engine {

// Writes the held-back provider keys, then starts the first launch candidate
// for Linux that resolves (placeholders expanded; install::which) from its
// own folder, detached: not waited for, outliving the installer. With none,
// opens the manifest's `url`. Answers what was started (the program's path,
// or the `url` as written), or "launch {path}: {error}", "open {url}:
// {error}", "Couldn't find the installed app to launch"; logs "Launched {}"
// at "ok" or the error at "error", with no component.
Result<std::string> launch_app(const std::shared_ptr<Engine>& engine);

}  // namespace veltrane::installer::engine
