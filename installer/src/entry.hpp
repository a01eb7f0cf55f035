#pragma once
// The installer's mode choice. The helper modes come first: the same
// program restarted through pkexec or sudo (or directly as root) acts as the
// helper whatever else its command line holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::installer::entry {

enum class Mode { Serve, TaskFile, Version, Help, Terminal, Window };

struct Choice {
  Mode mode = Mode::Window;
  std::string task_file;  // for Mode::TaskFile
};

// True when an argument equals `flag` exactly, wherever it stands.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The values of `flag`: the argument after each occurrence (not examined
// again), and the rest of each argument "{flag}=...", in order.
std::vector<std::string> flag_values(const std::vector<std::string>& args, std::string_view flag);

// `args` holds the program's own path first. `display` / `wayland`: whether
// DISPLAY / WAYLAND_DISPLAY exist in the environment (an empty value counts).
Choice choose_mode(const std::vector<std::string>& args, bool display, bool wayland);

// "veltrane-platform-installer 1.0.1 (dgx)"
std::string version_line();

// The help text, without its final line feed.
std::string help_text();

}  // namespace veltrane::installer::entry
