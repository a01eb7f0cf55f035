// The resume record reader on any text (a ".part.json" left on disk, torn
// or tampered with): it never crashes, a record that reads writes back to
// compact text that reads to the same record and writes back to itself, and
// the keep test never throws on it.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/installer/fetch/fetch_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fetch = veltrane::installer::fetch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = fetch::read_seg_state(text);
  if (!record) return 0;

  const std::string written = fetch::write_seg_state(*record);
  auto again = fetch::read_seg_state(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  FUZZ_CHECK(fetch::write_seg_state(*again) == written);

  // A kept record describes the file: contiguous segments from byte 0 to
  // total - 1, none written past its end.
  if (fetch::keep_record(record, record->url, record->total, record->total)) {
    std::uint64_t next = 0;
    for (const auto& s : record->segs) {
      FUZZ_CHECK(s.start == next);
      FUZZ_CHECK(s.end >= s.start);
      FUZZ_CHECK(s.done <= s.length());
      next = s.end + 1;
    }
    FUZZ_CHECK(next == record->total);
  }
  return 0;
}
