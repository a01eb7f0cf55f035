#pragma once
// Small file helpers shared by the downloader's sources.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer::fetch::detail {

// The whole buffer to `fd`, through partial writes and interrupts. The error
// is the system's error text.
Result<void> write_all(int fd, const char* data, std::size_t size);

// `text` as the whole file (created or truncated, mode 0666 before the
// umask). The error is the system's error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text);

// The length of the file (links followed), nothing when unreadable.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path);

// counter -= amount, never below 0.
void subtract_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

// Sleeps `period` unless `stop` turns true first (tested every few
// milliseconds). True when the full period passed.
bool sleep_unless(std::chrono::milliseconds period, const std::function<bool()>& stop);

}  // namespace veltrane::installer::fetch::detail
