#pragma once
// The process's limit of open files. The phone bridge holds a descriptor per
// connection (two while it forwards to the daemon), on top of what the web
// view and the rest of the program hold; the soft limit that a desktop
// session starts programs with (often 1,024) is far below what the system
// allows a process (the hard limit), so the program raises it at start.
#include <cstdint>
#include <optional>

namespace veltrane::runtime::mobile {

// Raises the soft limit of open files to the hard limit (to the system's
// ceiling when the hard limit is unlimited). The soft limit now, or nothing
// when it cannot be read or raised (it is then left as it was).
std::optional<std::uint64_t> raise_open_file_limit();

}  // namespace veltrane::runtime::mobile
