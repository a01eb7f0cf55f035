// The installer's reading of its privileged helper's output, on any bytes
// (the helper is a peer: a compromised or confused one writes anything).
// Each line is classified without crashing; a success reply is only ever a
// JSON object whose `ok` is true; a failure's text is the object's `error`
// string or the generic one; a progress line's percentage maps to a counter
// value inside its bounds.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/installer/elevated/elevated_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace elevated = veltrane::installer::elevated;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.size() > elevated::kMaxHelperLine) continue;  // the reader refuses these

    FUZZ_CHECK(elevated::is_ready_line(line) == (line.find("\"ready\"") != std::string_view::npos));
    const auto parsed = veltrane::parse_json(veltrane::text::trim(line));
    const auto classified = elevated::classify_line(line);
    if (const auto* progress = std::get_if<elevated::ProgressLine>(&classified)) {
      FUZZ_CHECK(parsed && parsed->is_object() && parsed->contains("progress"));
      if (progress->percent) {
        const double p = *progress->percent;
        const std::uint64_t v = elevated::progress_to_verified(p, 2000);
        if (std::isfinite(p) && p >= 0 && p <= 100) FUZZ_CHECK(v <= 2000);
        if (!(p > 0)) FUZZ_CHECK(v == 0);
      }
      continue;
    }
    const auto& reply = std::get<elevated::ReplyLine>(classified);
    if (reply.ok) {
      FUZZ_CHECK(parsed && parsed->is_object());
      FUZZ_CHECK((*parsed)["ok"] == true);
      FUZZ_CHECK(reply.error.empty());
    } else if (!parsed || !parsed->is_object()) {
      FUZZ_CHECK(reply.error == "elevated task failed");
    } else {
      const auto error = parsed->find("error");
      if (error != parsed->end() && error->is_string()) {
        FUZZ_CHECK(reply.error == error->get<std::string>());
      } else {
        FUZZ_CHECK(reply.error == "elevated task failed");
      }
    }
  }
  return 0;
}
