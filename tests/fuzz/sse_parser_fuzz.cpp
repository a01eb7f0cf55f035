// The event-stream parser on any text, split at any points:
// - the same stream pushed whole or in pieces gives the same events, the same
//   text held back and the same overflow;
// - without an overflow, the events are those of a plain reading of the
//   stream (blocks at the earlier of "\n\n" and "\r\n\r\n", "data:" values
//   joined with line feeds, the last "event:" value trimmed);
// - with a limit, no event longer than it comes out.
// The first two bytes choose the limit (0: the real one) and the split points.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/mcp/sse_parser.hpp"

using veltrane::mcp::SseEvent;
using veltrane::mcp::SseParser;

namespace {

struct Outcome {
  std::vector<SseEvent> events;
  std::string left;
  bool overflowed = false;
};

bool same(const Outcome& a, const Outcome& b) {
  if (a.events.size() != b.events.size() || a.left != b.left || a.overflowed != b.overflowed) return false;
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    if (a.events[i].event != b.events[i].event || a.events[i].data != b.events[i].data) return false;
  }
  return true;
}

Outcome run(std::string_view stream, std::size_t limit, const std::vector<std::size_t>& cuts) {
  SseParser parser = limit ? SseParser(limit) : SseParser();
  Outcome out;
  std::size_t at = 0;
  auto feed = [&](std::string_view piece) {
    for (SseEvent& e : parser.push(piece)) out.events.push_back(std::move(e));
  };
  for (std::size_t cut : cuts) {
    feed(stream.substr(at, cut - at));
    at = cut;
  }
  feed(stream.substr(at));
  out.left = parser.buffered();
  out.overflowed = parser.overflowed();
  return out;
}

// The stream read plainly, with no limit.
Outcome plain(std::string_view stream) {
  Outcome out;
  std::string buf(stream);
  for (;;) {
    const std::size_t lf = buf.find("\n\n");
    const std::size_t crlf = buf.find("\r\n\r\n");
    if (lf == std::string::npos && crlf == std::string::npos) break;
    const bool crlf_first = crlf < lf;
    const std::size_t at = crlf_first ? crlf : lf;
    const std::string block = buf.substr(0, at);
    buf.erase(0, at + (crlf_first ? 4 : 2));
    std::string type;
    std::vector<std::string> data;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t nl = block.find('\n', pos);
      std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 5 && line.compare(0, 5, "data:") == 0) {
        std::string value = line.substr(5);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        data.push_back(value);
      } else if (line.size() >= 6 && line.compare(0, 6, "event:") == 0) {
        type = std::string(veltrane::text::trim(std::string_view(line).substr(6)));
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (data.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < data.size(); ++i) joined += (i ? "\n" : "") + data[i];
    out.events.push_back(SseEvent{type.empty() ? "message" : type, joined});
  }
  out.left = buf;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0] % 4 == 0 ? 0 : data[0];
  const unsigned seed = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = run(stream, limit, {});
  // Cut before every byte, and at points the seed picks.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  std::vector<std::size_t> some;
  for (std::size_t i = 1 + seed % 7; i < stream.size(); i += 1 + (i * seed) % 13) some.push_back(i);
  FUZZ_CHECK(same(whole, run(stream, limit, every)));
  FUZZ_CHECK(same(whole, run(stream, limit, some)));

  if (limit == 0) {
    FUZZ_CHECK(!whole.overflowed);
    FUZZ_CHECK(same(whole, plain(stream)));
  } else {
    for (const SseEvent& e : whole.events) FUZZ_CHECK(e.data.size() <= limit);
    if (whole.overflowed) FUZZ_CHECK(whole.left.empty());
  }
  return 0;
}
