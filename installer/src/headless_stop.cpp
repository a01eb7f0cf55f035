/*
 * Builds the texts the terminal prints when a run is stopped: decimal byte counts, the line said
 * at once, the line for a stop before the install, and the closing list of kept downloads with
 * their held and total sizes.
 */
#include "headless_stop.hpp"

#include "headless_format.hpp"

namespace veltrane::installer::headless {

// ---- The words --------------------------------------------------------------------

std::string byte_text(std::uint64_t bytes) {
  const auto n = static_cast<double>(bytes);
  // Below 1000 the count is printed whole; larger counts get one decimal in the largest unit below
  // them, so 40,000 bytes gives "40.0 kB".
  if (bytes < 1'000) return format("%llu B", static_cast<unsigned long long>(bytes));
  if (bytes < 1'000'000) return format("%.1f kB", n / 1e3);
  if (bytes < 1'000'000'000) return format("%.1f MB", n / 1e6);
  return format("%.1f GB", n / 1e9);
}

std::string stopping_line() {
  return "  Stopping — the downloads keep what they received. Press Ctrl-C again to quit at once.\n";
}

std::string interrupted_before_install() { return "\n  Interrupted before the install started.\n"; }

std::string interrupted_summary(std::uint64_t seconds, const std::vector<KeptDownload>& kept) {
  const auto minutes = static_cast<unsigned long long>(seconds / 60);
  // The seconds are zero-padded by %02u, so 125 seconds reads "2m 05s".
  const auto rest = static_cast<unsigned>(seconds % 60);
  if (kept.empty()) return format("  Interrupted after %llum %02us; no download was cut short.\n", minutes, rest);
  std::string text = format("  Interrupted after %llum %02us — kept for the next run to resume:\n", minutes, rest);
  for (const auto& download : kept) {
    text += "    " + printable(download.file) + "  " + byte_text(download.held);
    // A total of 0 means the size is unknown, so the " of …" part is left out.
    if (download.total != 0) text += " of " + byte_text(download.total);
    if (!download.stopped) text += ", not stopped in time: the last of it may be lost";
    text += "\n";
  }
  return text;
}

}  // namespace veltrane::installer::headless
