// The device services' parsers of outside text: a download's
// Content-Disposition and error body, the loopback address check, the GPU
// tool's output and the kernel's /proc files. The first byte picks the
// parser; each has its property.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/download.hpp"
#include "services/hardware.hpp"
#include "services/host_sensor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrane::runtime;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto name = download::filename_of(text)) {
        FUZZ_CHECK(name->find('"') == std::string::npos);
        FUZZ_CHECK(download::header_value_ok(*name));
      }
      break;
    case 1: {
      const std::string message = download::http_error_message(500, text);
      FUZZ_CHECK(message == "HTTP 500" || text.find('{') != std::string_view::npos);
      break;
    }
    case 2:
      if (!download::refusal_of(text)) {
        FUZZ_CHECK(text.rfind("http://127.0.0.1:", 0) == 0 || text.rfind("http://localhost:", 0) == 0 ||
                   text.rfind("http://[::1]:", 0) == 0);
        // No user information: nothing in the authority (up to the first
        // "/", "?" or "#") carries an "@".
        const auto authority = text.substr(7, text.find_first_of("/?#", 7) - 7);
        FUZZ_CHECK(authority.find('@') == std::string_view::npos);
      }
      break;
    case 3:
      if (auto stats = hardware::parse_gpu_stats(text)) {
        FUZZ_CHECK(stats->utilization >= 0.0f && stats->utilization <= 100.0f);
      }
      break;
    case 4:
      if (auto times = host::parse_proc_stat(text)) FUZZ_CHECK(times->busy <= times->total);
      break;
    default: {
      const auto mem = host::parse_meminfo_bytes(text);
      FUZZ_CHECK(mem.total % 1024 == 0 && mem.available % 1024 == 0);
      host::parse_rtt_target(text);
      break;
    }
  }
  return 0;
}
