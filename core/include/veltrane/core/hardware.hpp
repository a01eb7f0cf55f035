#pragma once
// Probes of the GPU: where NVIDIA's `nvidia-smi` lives, the GPU's name as it
// lists it, and the unified-memory profile of a GB10 machine (CPU and GPU
// share one memory).
//
// No probe reports an error: a missing tool, one that fails to start, exits
// with an error, hangs past its time-out or prints nothing usable gives "no
// label", "cpu" or 0. Every function may be called from any thread and none
// throws (beyond std::bad_alloc).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::core::hardware {

namespace gb10 {

// How long the label query may run before it is killed (with its whole
// process group) and counts as "no GPU".
inline constexpr std::chrono::milliseconds kSmiTimeout{5000};

struct UnifiedProfile {
  std::string gpu_label;         // the GPU label, or "cpu" when there is none
  std::string_view gpu_backend;  // "cuda" with a label, else "cpu" (static text)
  std::string_view source;       // "nvidia-unified" with a label, else "none" (static text)
  std::uint64_t total_mb = 0;    // MemTotal in MiB, 0 when unknown

  friend bool operator==(const UnifiedProfile&, const UnifiedProfile&) = default;
};

// The first of "/usr/bin/nvidia-smi", "/usr/local/bin/nvidia-smi" and
// "{dir}/nvidia-smi" for each directory of PATH (in order) that exists
// (stat succeeds; it need not be executable). Empty PATH entries are skipped:
// they would name the current directory. Looks afresh on every call.
std::optional<std::filesystem::path> which_nvidia_smi();

// The GPU label, from one run of `nvidia-smi -L` per process with the default
// time-out. The first call runs the query (callers racing it wait for the one
// run); every later call returns the stored answer, never refreshed. May block
// for up to kSmiTimeout on the first call.
std::optional<std::string> smi_label();

// The same query without the per-process cache: locates the tool with
// which_nvidia_smi and runs it with `timeout`. For tests and diagnostics.
std::optional<std::string> smi_label_uncached(std::chrono::milliseconds timeout);

// Runs `tool -L` in a process group of its own, standard input on /dev/null,
// and parses its standard output (decoded as UTF-8, invalid bytes replaced).
// A failure to start, a non-zero exit, a signal or the time-out (the group is
// then killed) gives no label. Blocks for at most about `timeout`.
std::optional<std::string> query_smi_label(const std::filesystem::path& tool,
                                           std::chrono::milliseconds timeout);

// Reads the label out of the text printed by `nvidia-smi -L`: the first line
// beginning with "GPU " (upper case), the text after its first ": ", cut
// before " (UUID", trimmed of Unicode white space; nothing when that line is
// missing, has no ": ", or leaves an empty text. Only the first GPU line is
// examined. Lines may end in "\n" or "\r\n". Pure.
std::optional<std::string> parse_smi_label(std::string_view text);

// Builds the profile from a label and a MemTotal figure. Pure.
UnifiedProfile make_unified_profile(std::optional<std::string> label,
                                    std::optional<std::uint64_t> total_mb);

// The profile of this machine: smi_label() (cached) and MemTotal read afresh.
UnifiedProfile unified_profile();

}  // namespace gb10

// "cuda" when which_nvidia_smi finds the tool, else "cpu". Looks afresh on
// every call and runs nothing.
std::string_view detect_gpu_backend();

}  // namespace veltrane::core::hardware
