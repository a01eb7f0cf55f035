// The readers of a range answer's Content-Range on any text (a server
// chooses it): they never crash; a range that reads starts no later than it
// ends and reads the same once written back; a 416's length reads the same
// once written back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fetch = veltrane::installer::fetch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto range = fetch::parse_content_range(text)) {
    FUZZ_CHECK(range->start <= range->end);
    const std::string written = "bytes " + std::to_string(range->start) + "-" +
                                std::to_string(range->end) + "/" +
                                (range->total ? std::to_string(*range->total) : std::string("*"));
    FUZZ_CHECK(fetch::parse_content_range(written) == range);
  }
  if (const auto length = fetch::parse_unsatisfied_range(text)) {
    FUZZ_CHECK(fetch::parse_unsatisfied_range("bytes */" + std::to_string(*length)) == length);
    FUZZ_CHECK(!fetch::parse_content_range(text));
  }
  return 0;
}
