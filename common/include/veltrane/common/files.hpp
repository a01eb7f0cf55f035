#pragma once
// Reading and writing whole files.
//
// A write is atomic: readers see the old content or the new one, never a
// half-written file. The data goes to a temporary sibling, created
// exclusively (never through a link) with the caller's mode from its first
// byte, is flushed to disk and then renamed over the target.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "veltrane/common/result.hpp"

namespace veltrane {

// Error texts name the step and carry the system's error text, e.g.
// "create /x/.y.tmp-1a2b: Permission denied (os error 13)".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               mode_t mode);

// Reads a whole file; the error is the system error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Why read_regular_file gave up.
struct ReadFailure {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  int error = 0;  // the errno of a System failure
};

// Reads a whole file that must be a regular file of at most `limit` bytes
// (a file or anything else handed over by someone we do not trust). It is
// opened without blocking, so a FIFO at the path cannot stall the read, and
// with `no_follow` a link at the path's last name is not followed (the open
// fails with ELOOP). A longer file is TooLarge; reading stops one chunk past
// the limit. `opened`, when given, receives the status of the file that was
// read (its owner and mode, say), taken from the open descriptor, so it is
// the file whose content comes back, whatever happens at the path meanwhile.
Result<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit, bool no_follow = false,
                                                   struct stat* opened = nullptr);

}  // namespace veltrane
