#include "destructive_scan.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "veltrane/common/text.hpp"

namespace veltrane::runtime {
namespace {

// Full Unicode lower-case mapping in the root locale ("" to ICU; a null
// locale would mean ICU's default one, which follows the environment and
// would lower-case "I" to dotless "ı" under a Turkish setting). Works on UTF-8
// directly, so the only copy is the result.
std::string full_lower(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    // Past ICU's length limit; no real command text is this long. The needles
    // are ASCII, so ASCII folding still finds their upper-case spellings.
    return text::ascii_lower(text);
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return text::ascii_lower(text);
  return out;
}

}  // namespace

DestructiveScan destructive_scan(std::string_view text) {
  const std::string lowered = full_lower(text);
  DestructiveScan scan;
  for (const auto& pattern : kDestructivePatterns) {
    if (lowered.find(pattern.needle) != std::string::npos) scan.matches.push_back(pattern.label);
  }
  scan.destructive = !scan.matches.empty();
  return scan;
}

ordered_json to_json(const DestructiveScan& scan) {
  ordered_json matches = ordered_json::array();
  for (const std::string_view label : scan.matches) matches.push_back(std::string(label));
  ordered_json result = ordered_json::object();
  result["destructive"] = scan.destructive;
  result["matches"] = std::move(matches);
  return result;
}

ordered_json destructive_scan_json(std::string_view text) { return to_json(destructive_scan(text)); }

}  // namespace veltrane::runtime
