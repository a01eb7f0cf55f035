#pragma once
// Reading and writing whole files.
//
// A write is atomic: readers see the old content or the new one, never a
// half-written file. The data goes to a temporary sibling, created
// exclusively (never through a link) with the caller's mode from its first
// byte, is flushed to disk and then renamed over the target.
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "veltrane/common/result.hpp"

namespace veltrane {

// Error texts name the step and carry the system's error text, e.g.
// "create /x/.y.tmp-1a2b: Permission denied (os error 13)".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               mode_t mode);

// Reads a whole file; the error is the system error text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace veltrane
