// The readers of a range answer's Content-Range on any text (a server
// chooses it): they never crash; a range that reads starts no later than it
// ends and reads the same once written back; a 416's length reads the same
// once written back. The validator a resume sends back as If-Range, from
// any ETag and Last-Modified: a value sent back as it is, never a weak ETag,
// never a control character, never longer than 256 bytes; the copy it names
// the same with "W/" or without.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"
#include "veltrane/installer/fetch/transfer_watch.hpp"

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

  const std::string value(text);
  for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{{"ETag", value}},
                              std::vector<std::pair<std::string, std::string>>{{"Last-Modified", value}},
                              std::vector<std::pair<std::string, std::string>>{{"etag", value},
                                                                               {"Last-Modified", "x"}}}) {
    veltrane::installer::http::ResponseHead head;
    head.headers = headers;
    if (const auto sent = fetch::if_range_validator(head)) {
      FUZZ_CHECK(!sent->empty() && sent->size() <= 256);
      FUZZ_CHECK(sent->rfind("W/", 0) != 0 || headers[0].first == "Last-Modified");
      for (const char c : *sent) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
    if (const auto copy = fetch::copy_validator(head); copy && copy->rfind("ETag ", 0) == 0) {
      veltrane::installer::http::ResponseHead weak;
      weak.headers = {{"ETag", "W/" + value}};
      if (value.rfind("W/", 0) != 0 && value.size() + 2 <= 256) FUZZ_CHECK(fetch::copy_validator(weak) == copy);
    }
  }

  return 0;
}
