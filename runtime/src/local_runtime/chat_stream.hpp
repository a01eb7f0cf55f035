#pragma once
// Reading a streamed chat reply: the event splitter, the payloads it
// carries, the answer text and the tool-call fragments merged into whole
// calls. Pure: bytes go in, answer text comes out through a callback, and
// nothing here touches a socket, so the same stream can be fed in any pieces.
//
// The reply is a text/event-stream body: events end at a blank line (LF LF,
// or a CR LF line end followed by a blank line); within an event, each line
// that begins with "data:" carries one payload. "[DONE]" ends the stream;
// any other payload is read as JSON (one that does not parse is passed over)
// for its usage counts, the first choice's delta text and its tool-call
// fragments.
//
// Not thread-safe; one parser per stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_runtime/chat_result.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::local_runtime {

// What a hostile fabric may make a chat cost.
struct ChatLimits {
  // Text of one event not yet complete (no blank line yet).
  std::size_t max_event_bytes = 4u << 20;
  // A buffered reply's body.
  std::size_t max_reply_bytes = 64u << 20;
  // The answer a stream gathers: text and tool-call ids, names and arguments.
  std::size_t max_answer_bytes = 64u << 20;
  // Tool-call positions 0 to this minus one.
  std::size_t max_tool_calls = 256;
  // What is kept of the body of a refused stream for its error text.
  std::size_t max_error_body_bytes = 64u << 10;
};

// One tool call being gathered from fragments.
struct ToolCallEntry {
  std::string id;
  std::string name;
  std::string arguments;
};
using ToolCallAccumulator = std::vector<ToolCallEntry>;

// Folds one array of streamed tool-call fragments into the accumulator, in
// order: position `index` (0 when it is not a whole number of at least 0),
// empty entries appended up to it; a text `id` replaces the entry's id;
// `function.name` and `function.arguments`, when texts, are appended. The
// error is a position past `max_tool_calls` (the entries before it in the
// array are merged). Adds to `*grown` (when given) the bytes it appended.
Result<void> merge_tool_call_deltas(ToolCallAccumulator& acc, const json& fragments,
                                    std::size_t max_tool_calls = ChatLimits{}.max_tool_calls,
                                    std::size_t* grown = nullptr);

// The accumulator as the page sees it: an array of
// {"function":{"arguments","name"},"id","type":"function"}, or null when empty.
json tool_calls_json(const ToolCallAccumulator& acc);

// What one payload says for the stream, read without building the whole
// document: the usage counts, the first choice's delta text, and whether the
// delta carries tool-call fragments (those payloads are read in full).
// Nothing for a payload that is not a JSON object, or is nested deeper than
// `kMaxJsonDepth`. Duplicate members count as the reader of a whole
// document counts them: the last one wins.
struct PayloadFacts {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::string> content;
  bool has_tool_calls = false;
};
std::optional<PayloadFacts> scan_payload(std::string_view payload);
// The same facts read from the whole document (the reference for the above).
std::optional<PayloadFacts> payload_facts_of_document(std::string_view payload);

class ChatStreamParser {
 public:
  // Receives each piece of answer text, in order, as soon as it is parsed.
  using DeltaSink = std::function<void(const std::string&)>;

  enum class State { Reading, Done };

  explicit ChatStreamParser(ChatLimits limits = {}) : limits_(limits) {}

  // Takes the next bytes of the body. Done once "[DONE]" is read (the rest
  // of that chunk is dropped, and later calls take nothing). The error text
  // (a limit passed) follows "fabric_stream: ".
  Result<State> feed(std::string_view bytes, const DeltaSink& on_delta);

  State state() const { return state_; }

  // The answer so far: text, counts, the merged tool calls; wire format
  // "openai-stream", raw null. Bytes after the last complete event are not
  // parsed.
  ChatResult result() const;

  // Text held back: received, not yet a complete event (for tests).
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  Result<State> take_event(std::string_view event, const DeltaSink& on_delta);
  Result<void> take_payload(std::string_view payload, const DeltaSink& on_delta);

  ChatLimits limits_;
  State state_ = State::Reading;
  utf8::StreamDecoder decoder_;
  std::string buffer_;      // decoded text; events before `start_` are taken
  std::size_t start_ = 0;   // where the next event begins
  std::size_t scanned_ = 0;  // no event end begins before this
  std::string text_;
  std::optional<std::uint64_t> tokens_in_;
  std::optional<std::uint64_t> tokens_out_;
  ToolCallAccumulator tool_calls_;
  std::size_t answer_bytes_ = 0;
};

}  // namespace veltrane::local_runtime
