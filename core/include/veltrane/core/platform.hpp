#pragma once
// Memory totals of the Linux kernel, from /proc/meminfo.
//
// Nothing here reports an error: an unreadable file or an unparsable figure
// gives an unknown figure. Safe from any thread; nothing is cached.
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrane::core::platform {

// MemTotal and MemAvailable in MiB (the kernel's kB shifted right by 10).
struct MemInfo {
  std::optional<std::uint64_t> total_mb;
  std::optional<std::uint64_t> available_mb;

  friend bool operator==(const MemInfo&, const MemInfo&) = default;
};

// Parses text in the /proc/meminfo format. Lines end in "\n" or "\r\n"; in
// each, the first white-space-separated word "MemTotal:" or "MemAvailable:"
// sets that figure from the next word, an unsigned decimal number with an
// optional leading "+". A missing, malformed or out-of-range (past 64 bits)
// value makes that figure unknown again. Scanning stops once both figures are
// known. Pure.
MemInfo parse_meminfo(std::string_view text);

// Reads and parses /proc/meminfo; both figures unknown when it cannot be read.
MemInfo read_meminfo();

// The MemAvailable figure of read_meminfo().
std::optional<std::uint64_t> mem_available_mb();

}  // namespace veltrane::core::platform
