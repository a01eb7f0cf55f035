// The common JSON reader on any text: it never throws or recurses past the
// depth limit; what it accepts writes back to text that reads to the same
// value; what the depth check refuses is never accepted.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = veltrane::parse_json(text);
  if (veltrane::json_nesting_exceeds(text)) {
    FUZZ_CHECK(!parsed);
    FUZZ_CHECK(parsed.error() == veltrane::json_too_deep_error());
  }
  if (parsed) {
    const std::string written = veltrane::dump_json(*parsed);
    auto again = veltrane::parse_json(written);
    FUZZ_CHECK(again.has_value());
    // Floats that are not finite cannot occur in parsed JSON, so equality holds.
    FUZZ_CHECK(veltrane::dump_json(*again) == written);
    auto ordered = veltrane::parse_ordered_json(text);
    FUZZ_CHECK(ordered.has_value());
    FUZZ_CHECK(veltrane::dump_json(veltrane::to_sorted(*ordered)) == written);
  }
  return 0;
}
