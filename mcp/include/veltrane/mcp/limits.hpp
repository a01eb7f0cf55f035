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
#include <string>

namespace veltrane::mcp {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;

// The limit in force: `kMaxMessageBytes`, unless a test lowered it so that
// its messages stay small. Any thread may read it.
std::size_t message_limit();
// Tests only, before any transport reads.
void set_message_limit_for_tests(std::size_t bytes);

// How error texts and logs name the limit in force: "the 64 MiB message
// limit" ("the {n} bytes message limit" for a test limit that is not a whole
// number of MiB).
std::string message_limit_text();

}  // namespace veltrane::mcp
