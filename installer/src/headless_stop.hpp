#pragma once
// What the terminal says when the installer is stopped (stop.hpp): at once,
// before the commit, and last, what the downloads kept.
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::installer::headless {

// ---- The words -------------------------------------------------------------------

// One download that was cut short: its file, the bytes it holds and the
// file's size (0 when unknown); `stopped` false when it had not stopped
// when the wait ended.
struct KeptDownload {
  std::string file;
  std::uint64_t held = 0;
  std::uint64_t total = 0;
  bool stopped = true;
};

// A byte count in decimal units: "812 B", "4.3 kB", "40.0 kB", "1.2 MB",
// "4.3 GB".
std::string byte_text(std::uint64_t bytes);

// Said at once when the run starts to stop.
// "  Stopping — the downloads keep what they received. Press Ctrl-C again to
// quit at once.\n"
std::string stopping_line();

// Said when the program stops before the commit.
// "\n  Interrupted before the install started.\n"
std::string interrupted_before_install();

// Said last: "  Interrupted after {m}m {ss}s — kept for the next run to
// resume:\n" and one line "    {file}  {held} of {total}\n" per download
// (", not stopped in time" added to one that had not stopped), or
// "  Interrupted after {m}m {ss}s; no download was cut short.\n". Files are
// shown printable.
std::string interrupted_summary(std::uint64_t seconds, const std::vector<KeptDownload>& kept);

}  // namespace veltrane::installer::headless
