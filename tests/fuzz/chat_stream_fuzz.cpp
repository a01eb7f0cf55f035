// The chat stream parser on any bytes, split at any points:
// - the same stream fed whole, byte by byte, or cut where the seed says
//   gives the same deltas, the same end (done or not) and the same result or
//   error;
// - the deltas joined are the answer text, and none is empty;
// - no event past the limit is taken, and the tool calls stay within theirs;
// - the quick reading of a payload says what the reading of the whole
//   document says (the stream's bytes are tried as one payload).
// The first byte chooses the limits (0: the real ones), the second the cuts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "local_runtime/chat_stream.hpp"

using veltrane::dump_json;
using veltrane::local_runtime::ChatLimits;
using veltrane::local_runtime::ChatStreamParser;

namespace {

struct Outcome {
  std::vector<std::string> deltas;
  std::string end;  // the error, or the result as JSON
  bool failed = false;
  bool done = false;
  std::string text;
  std::size_t tool_calls = 0;
  bool operator==(const Outcome& o) const {
    return deltas == o.deltas && end == o.end && failed == o.failed && done == o.done;
  }
};

Outcome run(std::string_view stream, const ChatLimits& limits, const std::vector<std::size_t>& cuts) {
  ChatStreamParser parser(limits);
  Outcome out;
  auto sink = [&](const std::string& d) { out.deltas.push_back(d); };
  std::size_t at = 0;
  auto feed = [&](std::string_view piece) {
    if (out.failed || out.done) return;
    auto fed = parser.feed(piece, sink);
    if (!fed) {
      out.failed = true;
      out.end = fed.error();
    } else if (*fed == ChatStreamParser::State::Done) {
      out.done = true;
    }
  };
  for (std::size_t cut : cuts) {
    feed(stream.substr(at, cut - at));
    at = cut;
  }
  feed(stream.substr(at));
  if (!out.failed) {
    const auto result = parser.result();
    out.end = dump_json(veltrane::local_runtime::to_json(result));
    out.text = result.text;
    out.tool_calls = result.tool_calls.is_array() ? result.tool_calls.size() : 0;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ChatLimits limits;
  if (data[0] != 0) {
    limits.max_event_bytes = 16 + data[0] * 4u;
    limits.max_answer_bytes = 8 + data[0];
    limits.max_tool_calls = 1 + data[0] % 5;
  }
  const unsigned seed = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = run(stream, limits, {});
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  std::vector<std::size_t> some;
  for (std::size_t i = 1 + seed % 7; i < stream.size(); i += 1 + (i * seed) % 13) some.push_back(i);
  FUZZ_CHECK(run(stream, limits, every) == whole);
  FUZZ_CHECK(run(stream, limits, some) == whole);

  const auto quick = veltrane::local_runtime::scan_payload(stream);
  const auto full = veltrane::local_runtime::payload_facts_of_document(stream);
  FUZZ_CHECK(quick.has_value() == full.has_value());
  if (quick && full) {
    FUZZ_CHECK(quick->prompt_tokens == full->prompt_tokens);
    FUZZ_CHECK(quick->completion_tokens == full->completion_tokens);
    FUZZ_CHECK(quick->content == full->content);
    FUZZ_CHECK(quick->has_tool_calls == full->has_tool_calls);
  }

  std::string joined;
  for (const std::string& d : whole.deltas) {
    FUZZ_CHECK(!d.empty());
    joined += d;
  }
  if (!whole.failed) {
    FUZZ_CHECK(joined == whole.text);
    FUZZ_CHECK(whole.text.size() <= limits.max_answer_bytes);
    FUZZ_CHECK(whole.tool_calls <= limits.max_tool_calls);
  }
  return 0;
}
