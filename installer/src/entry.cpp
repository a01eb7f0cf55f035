/*
 * Turns the program's arguments and two environment facts into one mode, and supplies the texts
 * the version and help modes print. Every test goes through has_flag or flag_values, both of which
 * skip args[0], the program's path.
 */
#include "entry.hpp"

#include "veltrane/installer/selection/boot.hpp"

namespace veltrane::installer::entry {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

// Example: {prog, "--with", "a", "--with=b", "--with"} gives {"a", "b"}; a trailing flag with
// nothing after it adds nothing, and "--with --with" gives {"--with"}, since the value taken is
// skipped.
std::vector<std::string> flag_values(const std::vector<std::string>& args, std::string_view flag) {
  std::vector<std::string> values;
  const std::string joined = std::string(flag) + "=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) values.push_back(args[++i]);
    } else if (args[i].rfind(joined, 0) == 0) {
      values.push_back(args[i].substr(joined.size()));
    }
  }
  return values;
}

// The order of the tests is the precedence: a helper flag beats --version and --help, and only the
// first --elevated-task value counts.
Choice choose_mode(const std::vector<std::string>& args, bool display, bool wayland) {
  if (has_flag(args, "--elevated-serve")) return {Mode::Serve, {}};
  if (auto files = flag_values(args, "--elevated-task"); !files.empty())
    return {Mode::TaskFile, files.front()};
  if (has_flag(args, "--version")) return {Mode::Version, {}};
  if (has_flag(args, "--help") || has_flag(args, "-h")) return {Mode::Help, {}};
  // With DISPLAY present the window is the default and --headless or --list choose the terminal;
  // without it the window opens only when WAYLAND_DISPLAY is present and neither was asked.
  const bool asked = has_flag(args, "--headless") || has_flag(args, "--list");
  if (display) return {asked ? Mode::Terminal : Mode::Window, {}};
  if (!wayland || asked) return {Mode::Terminal, {}};
  return {Mode::Window, {}};
}

std::string version_line() {
  return "veltrane-platform-installer " + std::string(engine::kInstallerVersion) + " (" +
         std::string(engine::kPlatformId) + ")";
}

std::string help_text() {
  return "Veltrane platform installer\n"
         "\n"
         "  (no flags)            open the installer window\n"
         "  --headless            install from the terminal (automatic over SSH)\n"
         "  --yes                 accept the recommended selection without asking\n"
         "  --with a,b            add components by id\n"
         "  --without a,b         drop optional components by id\n"
         "  --models-dir DIR      where model packs go\n"
         "  --key provider=value  store a provider key (anthropic, openai, google, openrouter, "
         "xai, opencode-go)\n"
         "  --mission \"text\"      queue your first night as soon as the runtime is up\n"
         "  --mission-window W    quiet (tonight, default) or now\n"
         "  --no-launch           don't open the app at the end\n"
         "  --list                show components and exit\n"
         "  --version";
}

}  // namespace veltrane::installer::entry
