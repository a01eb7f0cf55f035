// The privileged helper's task reader on any line: it never throws; a task
// it accepts writes back (as the installer writes tasks) to a line that reads
// to the same task; a refusal is a short description that never repeats the
// input (a task may carry provider keys).
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"

namespace elevated = veltrane::installer::elevated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto task = elevated::read_task(text);
  if (!task) {
    FUZZ_CHECK(!task.error().empty());
    FUZZ_CHECK(task.error().size() < 160);
    FUZZ_CHECK(veltrane::utf8::is_valid(task.error()));
    return 0;
  }
  const std::string line = elevated::write_task(*task);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  auto again = elevated::read_task(line);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *task);
  return 0;
}
