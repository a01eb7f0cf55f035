// Starting the installed desktop application, and the desktop's opener.
#include "veltrane/installer/mission/launch.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/commands/commands.hpp"
#include "veltrane/installer/keys/key_stores.hpp"
#include "veltrane/installer/machine/placeholders.hpp"

namespace veltrane::installer {

namespace {

// The system's text out of spawn's "{program}: {text}".
std::string spawn_cause(const std::string& error, const std::string& program) {
  const std::string prefix = program + ": ";
  if (error.compare(0, prefix.size(), prefix) == 0) return error.substr(prefix.size());
  return error;
}

}  // namespace

namespace install {

Result<void> xdg_open(const std::string& target) {
  process::SpawnOptions options;
  options.argv = {"xdg-open", target};
  options.stdin_mode = process::Stdin::Null;
  options.stdout_mode = process::Output::Null;
  options.stderr_mode = process::Output::Null;
  auto started = process::spawn_detached(options);
  if (!started) return Err{"open " + target + ": " + spawn_cause(started.error(), "xdg-open")};
  return ok();
}

}  // namespace install

namespace engine {

namespace {

Result<std::string> start_program(const std::string& found) {
  namespace fs = std::filesystem;
  // The program starts in its own folder, so a relative path must not be
  // taken from there: it is made absolute first.
  std::error_code ec;
  fs::path program = fs::absolute(fs::path(found), ec);
  if (ec) program = fs::path(found);
  process::SpawnOptions options;
  options.argv = {program.string()};
  options.cwd = program.parent_path();
  options.stdin_mode = process::Stdin::Null;
  options.stdout_mode = process::Output::Null;
  options.stderr_mode = process::Output::Null;
  auto started = process::spawn_detached(options);
  if (!started) {
    return Err{"launch " + found + ": " + spawn_cause(started.error(), program.string())};
  }
  return found;
}

Result<std::string> find_and_start(const std::shared_ptr<Engine>& engine) {
  const Manifest m = manifest(*engine);
  const Dirs d = dirs(*engine);
  for (const auto& candidate : m.launch.linux) {
    const auto found = install::which(paths::expand_placeholders(candidate, d));
    // The first one found is the program, even when it then fails to start.
    if (found) return start_program(*found);
  }
  if (m.launch.url) {
    auto opened = install::xdg_open(paths::expand_placeholders(*m.launch.url, d));
    if (!opened) return Err{opened.error()};
    return *m.launch.url;
  }
  return Err{std::string("Couldn't find the installed app to launch")};
}

}  // namespace

Result<std::string> launch_app(const std::shared_ptr<Engine>& engine) {
  // Keys held back until now go into their stores before the application
  // that reads them starts.
  (void)save_keys_to_stores(engine);
  auto result = find_and_start(engine);
  if (result) {
    log(*engine, "ok", std::nullopt, "Launched " + *result);
  } else {
    log(*engine, "error", std::nullopt, result.error());
  }
  return result;
}

}  // namespace engine
}  // namespace veltrane::installer
