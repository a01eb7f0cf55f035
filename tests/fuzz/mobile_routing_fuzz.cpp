// How the phone bridge routes a connection from any peeked bytes (at most
// 4,096), and what it would forward:
// - the route is the WebSocket one exactly when the lower-cased head holds
//   "upgrade: websocket";
// - the request path is never empty, starts as the target does or is "/",
//   holds no ASCII white space and no "?";
// - a forwarded target holds only visible ASCII (the request line cannot be
//   changed by the phone's bytes), and a path holding ".." is never allowed.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mobile/routing.hpp"

using namespace veltrane::runtime::mobile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view peeked(reinterpret_cast<const char*>(data), size);
  if (peeked.size() > kPeekBytes) peeked = peeked.substr(0, kPeekBytes);
  const std::string head = decode_head(peeked);
  std::string lower = head;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool marker = lower.find(kWebSocketMarker) != std::string::npos;
  FUZZ_CHECK(has_websocket_marker(head) == marker);
  const Route route = route_of(peeked);
  FUZZ_CHECK((route == Route::WebSocket) == marker);

  const std::string path = request_path(head);
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(path.find('?') == std::string::npos);
  FUZZ_CHECK(path.find_first_of(" \t\r\n\v\f") == std::string::npos);
  if (!marker) FUZZ_CHECK((route == Route::Exposure) == path.starts_with(kExposurePrefix));

  const bool allowed = forwarding_allowed(path);
  if (path.find("..") != std::string::npos) FUZZ_CHECK(!allowed);
  const std::string target = upstream_target(path);
  for (const char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    FUZZ_CHECK(c > 0x20 && c < 0x7F);
  }
  if (allowed) FUZZ_CHECK(target.starts_with(kExposurePrefix));
  // the raw bytes, too, as the forwarding sees any path
  const std::string raw_target = upstream_target(peeked);
  for (const char ch : raw_target) {
    const auto c = static_cast<unsigned char>(ch);
    FUZZ_CHECK(c > 0x20 && c < 0x7F);
  }
  (void)relay_content_type(peeked);
  return 0;
}
