#pragma once
// What the installer makes of one line written by its privileged helper. The
// helper is a peer like any other: its lines are read with a length limit and
// parsed with the JSON depth limit, and no line it writes can do more than
// fail the task it answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace veltrane::installer::elevated {

// The longest line read from the helper, line feed excluded. Its records are
// a few dozen bytes; a longer line fails the call ("helper: …") and the
// helper is ended, since what follows can no longer be matched to a task.
inline constexpr std::size_t kMaxHelperLine = 64 * 1024;

// The first line of a starting helper: it holds the text "ready" with its
// double quotes (the rest is not looked at, so {"ready":false} counts too).
bool is_ready_line(std::string_view line);

// A progress line: an object with a `progress` member that is a number, or
// one whose `progress` is null (the helper writes null for a percentage that
// is not finite) and that has no `ok` member. `percent` is empty for null.
struct ProgressLine {
  std::optional<double> percent;
  friend bool operator==(const ProgressLine&, const ProgressLine&) = default;
};

// Any other line answers the task: success when its `ok` is true, else the
// failure text (`error` when it is a string, else "elevated task failed").
struct ReplyLine {
  bool ok = false;
  std::string error;
  friend bool operator==(const ReplyLine&, const ReplyLine&) = default;
};

using HelperLine = std::variant<ProgressLine, ReplyLine>;

// Classifies a line read after a task was sent: trimmed of white space and
// parsed as JSON (text that is not JSON, or nested deeper than the JSON depth
// limit, counts as null, hence as a failed reply).
HelperLine classify_line(std::string_view line);

// The `verified` value for a reported percentage: percent / 100 * total,
// where a total of 0 counts as 1, truncated toward zero; a negative result
// gives 0 and one past the 64-bit range the largest value.
std::uint64_t progress_to_verified(double percent, std::uint64_t total);

}  // namespace veltrane::installer::elevated
