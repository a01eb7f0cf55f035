// The installer manifest reader on any text (the live manifest comes from
// the installer feed): it never crashes, and a manifest that reads writes
// back, with the engine's own writer, to text that reads to the same value,
// and that text writes back to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/manifest/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mf = veltrane::installer::manifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = mf::parse_manifest(text);
  if (!parsed) {
    (void)parsed.error().to_string();
    return 0;
  }
  const std::string written = veltrane::dump_json(parsed->to_json());
  auto again = mf::parse_manifest(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *parsed);
  FUZZ_CHECK(veltrane::dump_json(again->to_json()) == written);
  FUZZ_CHECK(parsed->clone() == *parsed);
  return 0;
}
