#pragma once
// The largest message the client takes from a tool server: one line on a
// child's standard output, one JSON response body, one event of an event
// stream.
//
// Tool results are text, small structured values and the odd base64 image or
// document, a few megabytes at the very most; 64 MiB is far above any of
// them and still keeps a hostile or broken server from growing the
// program's memory without bound (a message costs about twice its size
// while it is read and parsed).
#include <cstddef>
#include <string_view>

namespace veltrane::mcp {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;
// How error texts and logs name the limit.
inline constexpr std::string_view kMaxMessageText = "the 64 MiB message limit";

}  // namespace veltrane::mcp
