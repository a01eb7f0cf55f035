// The command runner and one-shot elevation.
#include "veltrane/installer/commands/commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "veltrane/common/spawn.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/commands/elevation.hpp"

namespace veltrane::installer::install {

namespace {

// A captured command has no time limit of its own; the spawn wrapper wants
// one, so it gets one that never comes.
constexpr std::chrono::hours kNoLimit{24 * 365 * 10};

// The last line of a trimmed text: what follows its last line feed, or all of
// it.
std::string last_line(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  const auto lf = trimmed.rfind('\n');
  if (lf == std::string_view::npos) return std::string(trimmed);
  return std::string(text::trim(trimmed.substr(lf + 1)));
}

}  // namespace

Result<CommandOutput> run_capture(const std::string& program, const std::vector<std::string>& args,
                                  bool interactive) {
  process::SpawnOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Never a group of its own: sudo must stay in our (foreground) group to
  // read the password from the terminal, and a signal to our group reaches
  // whatever we started.
  options.group = process::Group::Inherit;

  if (interactive) {
    options.stdin_mode = process::Stdin::Inherit;
    options.stdout_mode = process::Output::Inherit;
    options.stderr_mode = process::Output::Inherit;
    auto child = process::spawn(options);
    if (!child) return Err{child.error()};
    auto status = child->wait();
    if (!status) return Err{program + ": " + status.error()};
    return CommandOutput{"", "", status->code};
  }

  options.stdin_mode = process::Stdin::Null;
  options.stdout_mode = process::Output::Capture;
  options.stderr_mode = process::Output::Capture;
  auto ran = process::run(std::move(options), kNoLimit);
  if (!ran) return Err{ran.error()};
  return CommandOutput{utf8::lossy(ran->out), utf8::lossy(ran->err), ran->status.code};
}

Result<void> check_output(CommandOutput output, std::string_view name) {
  if (output.code == 0) return ok();
  std::string line = last_line(output.err);
  if (line.empty()) line = last_line(output.out);
  std::string message = std::string(name) + " exited with code " + std::to_string(output.code);
  if (!line.empty()) message += ": " + line;
  return Err{std::move(message)};
}

std::optional<std::string> which(std::string_view name) {
  if (name.empty()) return std::nullopt;
  struct stat st{};
  if (name.find('/') != std::string_view::npos) {
    const std::string path(name);
    if (::lstat(path.c_str(), &st) == 0) return path;
    return std::nullopt;
  }
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr) return std::nullopt;
  std::string_view rest(path_var);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry names the working folder, as it does for the shell.
    std::string candidate = entry.empty() ? std::string(name)
                                          : std::string(entry) + "/" + std::string(name);
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool runs_as_root() {
  auto id = run_capture("id", {"-u"}, false);
  return id && text::trim(id->out) == "0";
}

bool display_present() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

Elevation choose_elevation(bool terminal) {
  if (runs_as_root()) return Elevation::Direct;
  if (display_present() && !terminal && which("pkexec")) return Elevation::Pkexec;
  return Elevation::Sudo;
}

Result<void> run_elevated_once(const std::string& program, const std::vector<std::string>& args,
                               const InstallCtx& ctx) {
  std::vector<std::string> with_program;
  with_program.reserve(args.size() + 1);
  with_program.push_back(program);
  with_program.insert(with_program.end(), args.begin(), args.end());

  Result<CommandOutput> ran = Err{std::string()};
  switch (choose_elevation(ctx.terminal)) {
    case Elevation::Direct:
      ran = run_capture(program, args, ctx.terminal);
      break;
    case Elevation::Pkexec:
      ran = run_capture("pkexec", with_program, false);
      if (ran && (ran->code == 126 || ran->code == 127)) {
        return Err{"Administrator authentication was cancelled"};
      }
      break;
    case Elevation::Sudo:
      ran = run_capture("sudo", with_program, ctx.terminal);
      break;
  }
  if (!ran) return Err{ran.error()};
  return check_output(std::move(*ran), program);
}

}  // namespace veltrane::installer::install
