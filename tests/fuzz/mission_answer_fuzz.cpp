// The daemon's answer to a mission submission, on any body: reading it never
// crashes; the three fields are null unless the body reads as a JSON object,
// and then equal that object's members (null for a missing one).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/mission/mission.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using veltrane::json;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = veltrane::installer::engine::read_mission_answer(body);

  auto doc = veltrane::parse_json(body);
  if (!doc || !doc->is_object()) {
    FUZZ_CHECK(answer.id.is_null());
    FUZZ_CHECK(answer.status.is_null());
    FUZZ_CHECK(answer.estimated_start.is_null());
    return 0;
  }
  auto member = [&](const char* name) {
    return doc->contains(name) ? (*doc)[name] : json(nullptr);
  };
  FUZZ_CHECK(answer.id == member("id"));
  FUZZ_CHECK(answer.status == member("status"));
  FUZZ_CHECK(answer.estimated_start == member("estimated_start"));
  // What the log line shows: the id when it is a string, else "job".
  (void)(answer.id.is_string() ? answer.id.get<std::string>() : std::string("job"));
  return 0;
}
