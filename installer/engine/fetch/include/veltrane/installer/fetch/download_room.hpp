#pragma once
// The free space of a download's folder: the room a download may count on
// where nothing but its server names the file's size (file_sizes.hpp). It is
// what statvfs says an unprivileged writer may still use there (f_bavail
// blocks of f_frsize), measured once when the download begins; none when it
// cannot be read. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace veltrane::installer::fetch {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// Makes free_space() give `bytes` for every folder (none: measure again), so
// that a test can set a room of its own size; before any job runs.
void set_free_space_for_tests(std::optional<std::uint64_t> bytes);

}  // namespace veltrane::installer::fetch
