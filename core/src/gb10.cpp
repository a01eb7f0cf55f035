/*
 * Finds the nvidia-smi tool, first at two fixed paths and then along PATH, runs it with "-L" under
 * a timeout, and takes the GPU label from the first "GPU " line of its output. smi_label runs that
 * query only once per process and keeps the result. unified_profile combines that label with
 * MemTotal from /proc/meminfo into a CUDA profile, or into a CPU profile when there is no label.
 * detect_gpu_backend only checks whether the tool can be found and never runs it.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "veltrane/common/spawn.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/core/hardware.hpp"
#include "veltrane/core/platform.hpp"

namespace veltrane::core::hardware {
namespace gb10 {
namespace {

constexpr std::string_view kToolName = "nvidia-smi";

// True when the file's metadata can be read (following links), whatever it is.
bool metadata_readable(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent; neither the file type nor execute
  // permission is checked.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::filesystem::path> which_nvidia_smi() {
  // The fixed paths win over anything on PATH.
  for (const char* fixed : {"/usr/bin/nvidia-smi", "/usr/local/bin/nvidia-smi"}) {
    if (metadata_readable(fixed)) return std::filesystem::path(fixed);
  }
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    // For the last entry find gives npos, and substr then takes the rest; "/a::/b" yields "/a",
    // "", "/b".
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry stands for the current directory; a GPU tool is never
    // taken from there.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / kToolName;
      if (metadata_readable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> parse_smi_label(std::string_view text) {
  std::size_t pos = 0;
  // Using <= lets the text after the last newline, or an empty text, be scanned once.
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos
                                                                           : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("GPU ")) {
      const std::size_t sep = line.find(": ");
      // Only the first "GPU " line counts; if it is malformed, the later lines are not tried.
      if (sep == std::string_view::npos) return std::nullopt;
      std::string_view rest = line.substr(sep + 2);
      // "GPU 0: Example Card (UUID: x)" gives "Example Card".
      if (const std::size_t uuid = rest.find(" (UUID"); uuid != std::string_view::npos) {
        rest = rest.substr(0, uuid);
      }
      rest = text::trim(rest);
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::string> query_smi_label(const std::filesystem::path& tool,
                                           std::chrono::milliseconds timeout) {
  try {
    process::SpawnOptions opts;
    opts.argv = {tool.string(), "-L"};
    // Its own group, so that a hung tool is killed together with anything it
    // started (which would otherwise hold our pipe open).
    opts.group = process::Group::Own;
    opts.stdin_mode = process::Stdin::Null;
    opts.stdout_mode = process::Output::Capture;
    opts.stderr_mode = process::Output::Null;
    auto out = process::run(std::move(opts), timeout);
    // A failed spawn, a timeout or a non-zero exit all give no label.
    if (!out || out->timed_out || !out->status.success()) return std::nullopt;
    return parse_smi_label(utf8::lossy(out->out));
  } catch (const std::exception&) {
    // A probe never fails outward: no label.
    return std::nullopt;
  }
}

std::optional<std::string> smi_label_uncached(std::chrono::milliseconds timeout) {
  const auto tool = which_nvidia_smi();
  if (!tool) return std::nullopt;
  return query_smi_label(*tool, timeout);
}

std::optional<std::string> smi_label() {
  // Initialised once per process; concurrent first callers wait for the one
  // query.
  static const std::optional<std::string> label = smi_label_uncached(kSmiTimeout);
  return label;
}

UnifiedProfile make_unified_profile(std::optional<std::string> label,
                                    std::optional<std::uint64_t> total_mb) {
  // An unknown memory total is reported as 0.
  const std::uint64_t total = total_mb.value_or(0);
  if (label) return UnifiedProfile{std::move(*label), "cuda", "nvidia-unified", total};
  return UnifiedProfile{"cpu", "cpu", "none", total};
}

UnifiedProfile unified_profile() {
  const platform::MemInfo mem = platform::read_meminfo();
  return make_unified_profile(smi_label(), mem.total_mb);
}

}  // namespace gb10

std::string_view detect_gpu_backend() { return gb10::which_nvidia_smi() ? "cuda" : "cpu"; }

}  // namespace veltrane::core::hardware
