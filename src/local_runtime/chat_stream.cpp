/*
 * Parses a streamed chat answer in event-stream form. feed decodes raw bytes into a buffer, cuts
 * each complete event at a blank line and hands it to take_event, which passes every data line to
 * take_payload. That step adds the first choice's text, reports it to the sink, merges tool-call
 * fragments by index and keeps the latest token counts, and result copies all of it out. Between
 * feeds, start_ marks the first unparsed byte and scanned_ marks where the next line-feed search
 * begins; a [DONE] payload ends the stream for good.
 */
#include "local_runtime/chat_stream.hpp"

#include <utility>

#include "local_runtime/messages.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::local_runtime {

Result<void> merge_tool_call_deltas(ToolCallAccumulator& acc, const json& fragments, std::size_t max_tool_calls,
                                    std::size_t* grown) {
  // Anything but an array adds nothing and is no error.
  if (!fragments.is_array()) return ok();
  std::size_t added = 0;
  Result<void> outcome = ok();
  for (const json& fragment : fragments) {
    std::uint64_t index = 0;
    if (fragment.is_object()) {
      // A fragment without an index, or whose index is not a whole count, goes to entry 0.
      if (const auto it = fragment.find("index"); it != fragment.end()) index = whole_count(*it).value_or(0);
    }
    // A position is a count of entries to hold: a hostile index must not
    // make us hold millions of empty ones.
    if (index >= max_tool_calls) {
      // With a limit of 8, index 8 stops here; entries merged from earlier fragments stay, and
      // their bytes are still added to grown below.
      outcome = Err{tool_call_index_text(index, max_tool_calls)};
      break;
    }
    while (acc.size() <= index) acc.emplace_back();
    if (!fragment.is_object()) continue;
    // The list was grown up to the index just above, so index 3 on an empty list makes four
    // entries, three of them empty until their fragments come; a non-object fragment grows it too.
    ToolCallEntry& entry = acc[static_cast<std::size_t>(index)];
    if (const auto id = fragment.find("id"); id != fragment.end() && id->is_string()) {
      // An id replaces the one held, while name and arguments are appended, since they arrive
      // split over fragments.
      entry.id = id->get<std::string>();
      added += entry.id.size();
    }
    const auto function = fragment.find("function");
    if (function == fragment.end() || !function->is_object()) continue;
    if (const auto name = function->find("name"); name != function->end() && name->is_string()) {
      const auto& piece = name->get_ref<const std::string&>();
      entry.name += piece;
      added += piece.size();
    }
    if (const auto args = function->find("arguments"); args != function->end() && args->is_string()) {
      const auto& piece = args->get_ref<const std::string&>();
      entry.arguments += piece;
      added += piece.size();
    }
  }
  if (grown) *grown += added;
  return outcome;
}

json tool_calls_json(const ToolCallAccumulator& acc) {
  if (acc.empty()) return nullptr;
  json out = json::array();
  for (const ToolCallEntry& entry : acc) {
    json call = json::object();
    call["id"] = entry.id;
    call["type"] = "function";
    call["function"] = json{{"name", entry.name}, {"arguments", entry.arguments}};
    out.push_back(std::move(call));
  }
  return out;
}

Result<ChatStreamParser::State> ChatStreamParser::feed(std::string_view bytes, const DeltaSink& on_delta) {
  if (state_ == State::Done) return state_;
  buffer_ += decoder_.feed(bytes);

  // Events end at LF LF, or at LF CR LF (a blank line after a CR LF line
  // end: "data: x\r\n\r\n" holds no two line feeds in a row, yet it is the
  // end of an event in every event stream written with CR LF).
  std::size_t nl = buffer_.find('\n', scanned_);
  while (nl != std::string::npos) {
    std::size_t end = std::string::npos;
    // The byte after this line feed has not arrived yet; scanned_ is set back to this line feed
    // below, so the next feed looks at it again.
    if (nl + 1 >= buffer_.size()) break;  // undecided until the next byte
    if (buffer_[nl + 1] == '\n') {
      end = nl + 2;
    } else if (buffer_[nl + 1] == '\r') {
      if (nl + 2 >= buffer_.size()) break;
      if (buffer_[nl + 2] == '\n') end = nl + 3;
    }
    if (end == std::string::npos) {
      nl = buffer_.find('\n', nl + 1);
      continue;
    }
    // One rule for an event however it arrived: whole in one piece or over
    // many, it may not pass the limit.
    if (end - start_ > limits_.max_event_bytes) {
      return Err{larger_than_limit_text("event", limits_.max_event_bytes)};
    }
    // The event stops before the line feed at nl, so a CR ending its last line stays in it and
    // take_event strips it line by line.
    const std::string_view event(buffer_.data() + start_, nl - start_);
    start_ = end;
    scanned_ = end;
    auto taken = take_event(event, on_delta);
    if (!taken) return taken;
    if (*taken == State::Done) {
      state_ = State::Done;
      buffer_.clear();
      start_ = scanned_ = 0;
      return state_;
    }
    nl = buffer_.find('\n', scanned_);
  }
  // The next search resumes at the pending line feed, or past everything already scanned.
  if (nl == std::string::npos) scanned_ = buffer_.size();
  else scanned_ = nl;

  // Only text not yet parsed stays.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  // An event still waiting for its end may not grow past the limit either.
  if (buffer_.size() > limits_.max_event_bytes) {
    return Err{larger_than_limit_text("event", limits_.max_event_bytes)};
  }
  return state_;
}

Result<ChatStreamParser::State> ChatStreamParser::take_event(std::string_view event, const DeltaSink& on_delta) {
  while (true) {
    const std::size_t nl = event.find('\n');
    std::string_view line = event.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (text::starts_with(line, "data:")) {
      // Each data line is parsed as a payload of its own; lines of any other kind are ignored.
      const std::string_view payload = text::trim(line.substr(5));
      if (payload == "[DONE]") return State::Done;
      if (auto taken = take_payload(payload, on_delta); !taken) return Err{taken.error()};
    }
    if (nl == std::string_view::npos) break;
    event.remove_prefix(nl + 1);
  }
  return State::Reading;
}

Result<void> ChatStreamParser::take_payload(std::string_view payload, const DeltaSink& on_delta) {
  auto parsed = parse_json(payload);
  // A payload that is not JSON, or not an object, is skipped without error.
  if (!parsed || !parsed->is_object()) return ok();  // passed over
  const json& doc = *parsed;

  if (const auto usage = doc.find("usage"); usage != doc.end() && usage->is_object()) {
    if (const auto in = usage->find("prompt_tokens"); in != usage->end()) {
      // Counts overwrite earlier ones, so the last usage seen wins; a value that is not a whole
      // count keeps the old count.
      if (auto n = whole_count(*in)) tokens_in_ = n;
    }
    if (const auto out = usage->find("completion_tokens"); out != usage->end()) {
      if (auto n = whole_count(*out)) tokens_out_ = n;
    }
  }

  const auto choices = doc.find("choices");
  if (choices == doc.end() || !choices->is_array() || choices->empty()) return ok();
  const json& first = choices->front();
  if (!first.is_object()) return ok();
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return ok();

  if (const auto content = delta->find("content"); content != delta->end() && content->is_string()) {
    const auto& piece = content->get_ref<const std::string&>();
    if (!piece.empty()) {
      answer_bytes_ += piece.size();
      // The size is counted before the text is kept, so the piece that crosses the limit is
      // neither appended nor reported.
      if (answer_bytes_ > limits_.max_answer_bytes) {
        return Err{larger_than_limit_text("answer", limits_.max_answer_bytes)};
      }
      text_ += piece;
      if (on_delta) on_delta(piece);
    }
  }
  if (const auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
    // Tool-call bytes count toward the same answer limit as the text, through the grown pointer.
    auto merged = merge_tool_call_deltas(tool_calls_, *calls, limits_.max_tool_calls, &answer_bytes_);
    if (!merged) return merged;
    if (answer_bytes_ > limits_.max_answer_bytes) {
      return Err{larger_than_limit_text("answer", limits_.max_answer_bytes)};
    }
  }
  return ok();
}

ChatResult ChatStreamParser::result() const {
  ChatResult out;
  out.text = text_;
  out.tokens_in = tokens_in_;
  out.tokens_out = tokens_out_;
  out.wire_format = "openai-stream";
  out.tool_calls = tool_calls_json(tool_calls_);
  out.raw = nullptr;
  return out;
}

}  // namespace veltrane::local_runtime
