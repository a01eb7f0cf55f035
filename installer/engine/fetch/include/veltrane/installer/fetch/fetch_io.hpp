#pragma once
// Small file helpers shared by the downloader's sources.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "veltrane/common/result.hpp"
#include "veltrane/common/unique_fd.hpp"
#include "veltrane/installer/core/failure_cause.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer::fetch::detail {

// Why one of a download's own files could not be had or written: the text,
// and the system's error number, 0 for what the system did not refuse (a
// link, or anything but a regular file, at the name).
struct FileError {
  int code = 0;
  std::string text;
};

// The whole buffer to `fd`, through partial writes and interrupts. The error
// carries the system's error text.
Result<void, FileError> write_all(int fd, const char* data, std::size_t size);

// How a download file is opened.
enum class OpenFor {
  create,  // to write, created when missing (mode 0666 before the umask) and emptied
  append,  // to append; it must exist
  write,   // to write in place; it must exist
  read,
};

// Opens one of a download's own files ("<dest>.part", "<dest>.part.json",
// "<dest>.ok"), which lie in folders other local users may share: a link at
// the name is not followed and nothing else than a regular file is taken, so
// nothing is written through a link or into a FIFO someone left there, and a
// FIFO never blocks. (A regular file there is used whoever made it: a run as
// root and one as the user resume each other's downloads.) The error is the system's error text, or "a link is at that
// name, and links are not followed", or "not a regular file".
Result<UniqueFd, FileError> open_download_file(const std::filesystem::path& path, OpenFor how);

// `text` as the whole file (opened as OpenFor::create). The error as
// open_download_file's, or the system's error text of the write.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text);

// A download's small record file (the resume record, the marker) as text:
// read as a regular file of at most 1 MiB, never through a link and never
// blocking on a FIFO; nothing when it cannot be read so.
std::optional<std::string> read_record_file(const std::filesystem::path& path);

// Whether anything, a link included, lies at the name.
bool name_taken(const std::filesystem::path& path);

// The length of the file (links followed), nothing when unreadable.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path);

// The length of a download's own file, measured without following a link at
// its name: nothing when nothing is there; the error "a link is at that name,
// and links are not followed" or "not a regular file" (as
// open_download_file's) for anything but a regular file, else the system's
// error text.
Result<std::optional<std::uint64_t>, FileError> own_file_length(const std::filesystem::path& path);

// The cause of `error`, met on `at`: a link or anything but a regular file
// there is in the way; a system error as system_cause says.
FailureCause cause_of(const FileError& error, const std::filesystem::path& at);

// counter -= amount, never below 0.
void subtract_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t amount);

// Sleeps `period` unless `stop` turns true first (tested every few
// milliseconds). True when the full period passed.
bool sleep_unless(std::chrono::milliseconds period, const std::function<bool()>& stop);

}  // namespace veltrane::installer::fetch::detail
