// The daemon's reply as the control-socket client reads it, on any bytes.
// The reader has no streaming side (it reads to the end of the stream, then
// decodes), so the properties are those of the whole reply:
// - the split finds the first blank line of the decoded text, and nothing is
//   lost or added around it;
// - decoding is done once: the decoded text splits and reads the same;
// - a 2xx status and only a 2xx status succeeds, with the body's JSON value
//   (null when it is not JSON), which is never nested past the depth limit
//   and writes back to text that reads to the same value;
// - a failure is the body's string `error` or "veltraned_error";
// - the fleet activation's shaping of the same reply never fails;
// - the reading in place that `admin` does (head not decoded, body read as
//   sent when it is a document) gives what the split reply gives.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "local_runtime/control_socket.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/utf8.hpp"

using namespace veltrane;
using namespace veltrane::local_runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = utf8::lossy(bytes);
  auto split = split_reply(bytes);
  auto in_place = read_admin_reply(bytes);
  const std::size_t at = decoded.find("\r\n\r\n");
  FUZZ_CHECK(split.has_value() == (at != std::string::npos));
  if (!split) {
    FUZZ_CHECK(split.error() == "veltraned_bad_response");
    FUZZ_CHECK(!in_place && in_place.error() == "veltraned_bad_response");
    return 0;
  }
  const std::size_t raw_at = bytes.find("\r\n\r\n");
  FUZZ_CHECK(raw_at != std::string_view::npos);
  FUZZ_CHECK(status_of(bytes.substr(0, raw_at)) == status_of(split->head));
  FUZZ_CHECK(split->head + "\r\n\r\n" + split->body == decoded);
  FUZZ_CHECK(split->head.find("\r\n\r\n") == std::string::npos);
  auto again = split_reply(decoded);
  FUZZ_CHECK(again && again->head == split->head && again->body == split->body);

  const std::uint16_t status = status_of(split->head);
  const json body = body_value(split->body);
  FUZZ_CHECK(!json_nesting_exceeds(dump_json(body)));
  const std::string written = dump_json(body);
  auto reread = parse_json(written);
  FUZZ_CHECK(reread && dump_json(*reread) == written);

  auto result = admin_result(*split);
  if (status >= 200 && status <= 299) {
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(dump_json(*result) == written);
    FUZZ_CHECK(in_place && *in_place == *result);
  } else {
    FUZZ_CHECK(!result.has_value());
    const bool from_body = body.is_object() && body.contains("error") && body["error"].is_string();
    FUZZ_CHECK(result.error() == (from_body ? body["error"].get<std::string>() : std::string("veltraned_error")));
    FUZZ_CHECK(!in_place && in_place.error() == result.error());
  }

  // The fleet activation passes the value on with the status added.
  json shaped = body;
  if (shaped.is_object()) shaped["status"] = status;
  FUZZ_CHECK(!dump_json(ordered_json(shaped)).empty());
  return 0;
}
