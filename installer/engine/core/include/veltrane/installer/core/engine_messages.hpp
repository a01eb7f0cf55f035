#pragma once
// The texts of the engine's boot, selection and commit, in one place.
#include <string>
#include <string_view>

namespace veltrane::installer::engine_messages {

// Commit.
inline constexpr std::string_view kInstallAlreadyStarted = "Install already started";
inline constexpr std::string_view kQueued = "Queued";
inline constexpr std::string_view kNotSelected = "Not selected";

// Boot.
// "Using live manifest {release} from the Veltrane installer feed"
std::string using_live_manifest(std::string_view release);
// "This edition is tuned for a different Apple chip than your {chip}"
std::string other_apple_chip(std::string_view chip);
inline constexpr std::string_view kNoNvidiaGpu = "No NVIDIA GPU detected";
// "{ram} GB memory detected; {min} GB is the minimum", whole numbers.
std::string too_little_memory(double ram_gb, double min_gb);
// "{path} (+{count} embedded files)"
std::string embedded_payload(std::string_view exe, std::size_t count);

// Tasks.
// "cannot start a thread: {error}"
std::string no_thread(std::string_view error);

}  // namespace veltrane::installer::engine_messages
