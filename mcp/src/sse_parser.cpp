#include "veltrane/mcp/sse_parser.hpp"

#include "veltrane/common/text.hpp"

namespace veltrane::mcp {
namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::string_view kEventField = "event:";
// The shortest line that can carry a field we read ("data:").
constexpr std::size_t kShortestField = 5;

// One block between separators: its "data:" and "event:" lines.
void parse_block(std::string_view block, std::vector<SseEvent>& out) {
  std::string event_type;
  std::string data;
  bool has_data = false;
  while (true) {
    const std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.size() >= kShortestField) {
      if (text::starts_with(line, kDataField)) {
        std::string_view value = line.substr(kDataField.size());
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (has_data) data.push_back('\n');
        data.append(value);
        has_data = true;
      } else if (text::starts_with(line, kEventField)) {
        event_type = std::string(text::trim(line.substr(kEventField.size())));
      }
    }
    if (lf == std::string_view::npos) break;
    block.remove_prefix(lf + 1);
  }
  if (!has_data) return;
  out.push_back(SseEvent{event_type.empty() ? std::string("message") : std::move(event_type),
                         std::move(data)});
}

}  // namespace

std::vector<SseEvent> SseParser::push(std::string_view text) {
  std::vector<SseEvent> events;
  buf_.append(text);
  // A separator is at most 4 bytes long, so one that the last push left
  // incomplete starts no earlier than 3 bytes before the end of what was
  // searched.
  std::size_t start = 0;
  std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
  while (true) {
    const std::size_t lf = buf_.find("\n\n", from);
    const std::size_t crlf = buf_.find("\r\n\r\n", from);
    if (lf == std::string::npos && crlf == std::string::npos) break;
    const bool crlf_first = crlf < lf;
    const std::size_t at = crlf_first ? crlf : lf;
    parse_block(std::string_view(buf_).substr(start, at - start), events);
    start = at + (crlf_first ? 4 : 2);
    from = start;
  }
  buf_.erase(0, start);
  scanned_ = buf_.size();
  return events;
}

}  // namespace veltrane::mcp
