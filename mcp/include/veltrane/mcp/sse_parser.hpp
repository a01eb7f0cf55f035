#pragma once
// Splits a server-sent event stream into events.
//
// One parser per event-stream response. Text arrives in pieces of any size;
// `push` returns the events that the piece completed and keeps the rest.
// Events end at a blank line ("\n\n" or "\r\n\r\n"); lines end at a line
// feed, with a carriage return directly before it removed. Only "data:" and
// "event:" lines matter; comments, "id:", "retry:" and unknown fields are
// ignored, and a block without data yields no event.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::mcp {

struct SseEvent {
  std::string event;  // the last "event:" value, or "message" when none or blank
  std::string data;   // the "data:" values joined with one line feed
};

class SseParser {
 public:
  // Appends `text` and returns the events it completed, in stream order.
  std::vector<SseEvent> push(std::string_view text);

  // Text held back that does not yet end with a complete event.
  const std::string& buffered() const { return buf_; }

 private:
  std::string buf_;
  // Where the search for the next separator resumes: everything before it
  // is known to hold none.
  std::size_t scanned_ = 0;
};

}  // namespace veltrane::mcp
