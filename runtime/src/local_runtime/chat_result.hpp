#pragma once
// The chat commands' request body and their answer, `ChatResult`, and how a
// buffered reply of the fabric becomes one. Pure: no I/O, no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// The answer of both chat commands. Written to the page with its members in
// the declared order: text, tokensIn, tokensOut, wireFormat, toolCalls, raw.
struct ChatResult {
  std::string text;
  std::optional<std::uint64_t> tokens_in;
  std::optional<std::uint64_t> tokens_out;
  std::string wire_format;
  json tool_calls;  // null when there are none
  json raw;         // the whole buffered reply; null for a stream
};

ordered_json to_json(const ChatResult& result);

// The body of POST /v1/chat/completions: model, messages, stream, and the
// optional members only when given (tools and tool_choice only when not
// null). Every object is written with its keys in ascending order.
json openai_body(std::string_view model, const json& messages, std::optional<double> temperature,
                 std::optional<std::uint64_t> max_tokens, const std::optional<json>& tools,
                 const std::optional<json>& tool_choice, bool stream);

// The status code followed by its standard reason phrase ("502 Bad
// Gateway"); the code alone for a code without one.
std::string status_with_reason(long status);

// A whole count: a JSON integer of at least zero (5.0 and -1 are not).
std::optional<std::uint64_t> whole_count(const json& value);

// How the buffered chat reads a complete reply: the body (already read, at
// most the reply limit) and its status. The body must parse as JSON whatever
// the status ("fabric_bad_json: …"); a status outside 2xx rejects with the
// body's `error` member as compact JSON, else "fabric_http_{status}";
// a 2xx answers the first choice's message.
Result<ChatResult> buffered_chat_result(long status, std::string_view body);

}  // namespace veltrane::local_runtime
