// The stand-in daemon's HTTP API on any request target, method, headers and
// body (the handler alone, no socket):
// - nothing under /exposure/ with "..", "%" or an empty segment is served;
// - every other route answers 401 without the token, whatever the target;
// - with the token, the handler answers (a status from the router, never a
//   crash), and a streamed reply is only built, not run.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "standin/http_api.hpp"

using namespace veltrane;
using namespace veltrane::standin;

namespace {

StandinHttpApi& api() {
  static StandinHttpApi* instance = [] {
    HttpApiOptions options;
    options.token = "fuzz-token";
    options.exposure_root = "/nonexistent-exposure-root";
    auto* a = new StandinHttpApi(std::move(options));
    a->seed_demo();
    return a;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr const char* kMethods[] = {"GET", "POST", "OPTIONS", "DELETE"};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto nl = bytes.find('\n');
  Request request;
  request.method = kMethods[data[0] % 4];
  request.target = "/" + std::string(bytes.substr(0, nl));
  if (nl != std::string_view::npos) request.body = std::string(bytes.substr(nl + 1));
  const bool with_token = (data[1] & 1) != 0;
  if (with_token) request.headers.emplace_back("authorization", "Bearer fuzz-token");
  if (data[1] & 2) request.headers.emplace_back("origin", "brisel://localhost");

  const Response reply = api().handle(request);
  const std::string_view path = request.path();
  if (request.method == "OPTIONS") return 0;
  if (path.substr(0, 10) == "/exposure/") {
    FUZZ_CHECK(reply.status == 404 || reply.status == 405);
    return 0;
  }
  if (!with_token) {
    // The stream route alone takes the token from the query.
    const bool query_token = request.target.find("token=fuzz-token") != std::string::npos;
    FUZZ_CHECK(reply.status == 401 || query_token);
  }
  FUZZ_CHECK(reply.status >= 200 && reply.status < 600);
  return 0;
}
