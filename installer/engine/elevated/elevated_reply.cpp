// The classifier of the helper's output lines.
#include "veltrane/installer/elevated/elevated_reply.hpp"

#include <cmath>
#include <limits>

#include "veltrane/common/json.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::installer::elevated {

bool is_ready_line(std::string_view line) { return line.find("\"ready\"") != std::string_view::npos; }

HelperLine classify_line(std::string_view line) {
  auto parsed = parse_json(text::trim(line));
  const json value = parsed ? std::move(*parsed) : json(nullptr);
  if (value.is_object()) {
    const auto progress = value.find("progress");
    if (progress != value.end()) {
      if (progress->is_number()) return ProgressLine{progress->get<double>()};
      // The helper reports a percentage that is not finite as null: still
      // progress, not the answer (which would leave the real answer to be
      // taken for the next task's).
      if (progress->is_null() && !value.contains("ok")) return ProgressLine{std::nullopt};
    }
    const auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return ReplyLine{true, ""};
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) {
      return ReplyLine{false, error->get<std::string>()};
    }
  }
  return ReplyLine{false, "elevated task failed"};
}

std::uint64_t progress_to_verified(double percent, std::uint64_t total) {
  const double base = total == 0 ? 1.0 : static_cast<double>(total);
  const double value = percent / 100.0 * base;
  if (std::isnan(value) || value <= 0) return 0;
  // 2^64 as a double; anything at or past it does not fit.
  constexpr double kLimit = 18446744073709551616.0;
  if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace veltrane::installer::elevated
