// The common JSON reader on any text: it never throws or recurses past the
// depth limit; it accepts what the library's own reader accepts, with the
// same value, also when its long strings are decoded on their own; what it
// accepts writes back to text that reads to the same
// value; what the depth check refuses is never accepted; a text with a NUL
// byte is refused (the library's reader would stop there, as at the end);
// the one-pass reader takes exactly the texts it takes, with the same value.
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
  const auto nul = text.find('\0');
  if (!veltrane::json_nesting_exceeds(text) && nul != std::string_view::npos) {
    FUZZ_CHECK(!parsed);
    FUZZ_CHECK(parsed.error() == veltrane::json_nul_byte_error(nul));
  }
  if (!veltrane::json_nesting_exceeds(text) && nul == std::string_view::npos) {
    // The reader builds the same value as the library's own (strings are
    // moved rather than copied, nothing else differs).
    const auto reference = veltrane::json::parse(text.begin(), text.end(), nullptr, false);
    FUZZ_CHECK(reference.is_discarded() == !parsed.has_value());
    if (parsed) FUZZ_CHECK(*parsed == reference);
  }
  const auto one_pass = veltrane::read_json_value(text);
  FUZZ_CHECK(one_pass.has_value() == parsed.has_value());
  if (parsed) FUZZ_CHECK(*one_pass == *parsed);
  // Long strings decoded on their own give the same value, or the same error.
  for (std::size_t from : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
    auto long_path = veltrane::parse_json_long_strings_from(text, from);
    FUZZ_CHECK(long_path.has_value() == parsed.has_value());
    if (parsed) FUZZ_CHECK(*long_path == *parsed);
    if (!parsed) FUZZ_CHECK(long_path.error() == parsed.error());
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
