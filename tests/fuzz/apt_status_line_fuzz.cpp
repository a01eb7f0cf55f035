// apt-get's status lines as the helper reads them: only a line that starts
// with "pmstatus:" gives a record; the record is an object of exactly
// `progress` (a finite number or null) and `text` (the line's end after the
// second colon that follows the prefix), and it writes as JSON.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/helper/elevated_helper.hpp"

namespace elevated = veltrane::installer::elevated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto record = elevated::parse_status_line(line);
  if (!record) return 0;
  FUZZ_CHECK(line.substr(0, 9) == "pmstatus:");
  FUZZ_CHECK(record->is_object());
  FUZZ_CHECK(record->size() == 2);
  const auto& progress = record->at("progress");
  FUZZ_CHECK(progress.is_null() || (progress.is_number() && std::isfinite(progress.get<double>())));
  const auto& text = record->at("text");
  FUZZ_CHECK(text.is_string());
  const std::string_view rest = line.substr(9);
  const auto first = rest.find(':');
  FUZZ_CHECK(first != std::string_view::npos);
  const auto second = rest.find(':', first + 1);
  const std::string_view tail = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
  FUZZ_CHECK(text.get<std::string>() == veltrane::utf8::lossy(tail));
  const std::string written = veltrane::dump_json(*record);
  FUZZ_CHECK(veltrane::parse_json(written).has_value());
  return 0;
}
