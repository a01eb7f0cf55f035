#include "veltrane/mcp/sse_parser.hpp"

#include <cstring>
#include <utility>

#include "veltrane/common/text.hpp"

namespace veltrane::mcp {
namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::string_view kEventField = "event:";
// The shortest line that can carry a field we read ("data:").
constexpr std::size_t kShortestField = 5;

// One block between separators, its "data:" and "event:" lines. The data is
// gathered in place, inside the block's own storage (each value moves
// towards the front, never past the line it came from), so the event takes
// the block's storage instead of a copy.
void parse_block(std::string block, std::vector<SseEvent>& out) {
  std::string event_type;
  bool has_data = false;
  std::size_t written = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lf = block.find('\n', pos);
    std::size_t end = lf == std::string::npos ? block.size() : lf;
    if (lf != std::string::npos && end > pos && block[end - 1] == '\r') --end;
    const std::string_view line(block.data() + pos, end - pos);
    if (line.size() >= kShortestField) {
      if (text::starts_with(line, kDataField)) {
        std::size_t value = pos + kDataField.size();
        if (value < end && block[value] == ' ') ++value;
        if (has_data) block[written++] = '\n';
        std::memmove(block.data() + written, block.data() + value, end - value);
        written += end - value;
        has_data = true;
      } else if (text::starts_with(line, kEventField)) {
        event_type = std::string(text::trim(line.substr(kEventField.size())));
      }
    }
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  if (!has_data) return;
  block.resize(written);
  out.push_back(SseEvent{event_type.empty() ? std::string("message") : std::move(event_type),
                         std::move(block)});
}

}  // namespace

std::vector<SseEvent> SseParser::push(std::string_view text) {
  std::vector<SseEvent> events;
  if (overflowed_) return events;
  buf_.append(text);
  // A separator is at most 4 bytes long, so one that the last push left
  // incomplete starts no earlier than 3 bytes before the end of what was
  // searched.
  std::size_t start = 0;
  std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
  // The next of each separator at or after `from`; searched again only once
  // passed, so many events in one piece cost one pass.
  std::size_t lf = buf_.find("\n\n", from);
  std::size_t crlf = buf_.find("\r\n\r\n", from);
  bool too_long = false;
  while (lf != std::string::npos || crlf != std::string::npos) {
    const bool crlf_first = crlf < lf;
    const std::size_t at = crlf_first ? crlf : lf;
    const std::size_t next = at + (crlf_first ? 4 : 2);
    if (at - start > max_event_) {
      too_long = true;
      break;
    }
    if (at - start >= buf_.size() - next) {
      // The block is at least as long as what follows it: the block keeps
      // the buffer's storage and the rest is copied out.
      std::string block = std::move(buf_);
      buf_.assign(block, next);
      block.resize(at);
      block.erase(0, start);
      parse_block(std::move(block), events);
      start = 0;
      from = 0;
      lf = buf_.find("\n\n");
      crlf = buf_.find("\r\n\r\n");
      continue;
    }
    parse_block(buf_.substr(start, at - start), events);
    start = next;
    from = next;
    if (lf < from) lf = buf_.find("\n\n", from);
    if (crlf < from) crlf = buf_.find("\r\n\r\n", from);
  }
  buf_.erase(0, start);
  // What is left holds no complete separator, but may end with the first
  // bytes of one.
  if (too_long || buf_.size() > max_event_ + 3) {
    // An event past the limit, complete or not: nothing of it is kept.
    overflowed_ = true;
    std::string().swap(buf_);
    scanned_ = 0;
    return events;
  }
  scanned_ = buf_.size();
  return events;
}

}  // namespace veltrane::mcp
