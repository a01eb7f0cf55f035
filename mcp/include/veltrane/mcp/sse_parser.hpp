#pragma once
// Splits a server-sent event stream into events.
//
// One parser per event-stream response. Text arrives in pieces of any size;
// `push` returns the events that the piece completed and keeps the rest.
// Events end at a blank line ("\n\n" or "\r\n\r\n"); lines end at a line
// feed, with a carriage return directly before it removed. Only "data:" and
// "event:" lines matter; comments, "id:", "retry:" and unknown fields are
// ignored, and a block without data yields no event.
//
// An event (the text of one block between separators) longer than the
// parser's limit, complete or still arriving, overflows the parser: it drops
// what it holds and yields nothing more. A large event is held once while it
// arrives and handed over without a second copy.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/mcp/limits.hpp"

namespace veltrane::mcp {

struct SseEvent {
  std::string event;  // the last "event:" value, or "message" when none or blank
  std::string data;   // the "data:" values joined with one line feed
};

class SseParser {
 public:
  explicit SseParser(std::size_t max_event_bytes = message_limit()) : max_event_(max_event_bytes) {}

  // Appends `text` and returns the events it completed, in stream order.
  // After an overflow it returns nothing.
  std::vector<SseEvent> push(std::string_view text);

  // True once an event was longer than the limit.
  bool overflowed() const { return overflowed_; }

  // Text held back that does not yet end with a complete event.
  const std::string& buffered() const { return buf_; }

 private:
  std::size_t max_event_;
  bool overflowed_ = false;
  std::string buf_;
  // Where the search for the next separator resumes: everything before it
  // is known to hold none.
  std::size_t scanned_ = 0;
};

}  // namespace veltrane::mcp
