#include "local_runtime/chat_stream.hpp"

#include <cstring>
#include <utility>

#include "local_runtime/messages.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::local_runtime {

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode white space trimmed from both ends; the ASCII spaces of every
// event line are taken byte by byte, and only an end that is not ASCII is
// left to the full Unicode reading.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    return text::trim(s);
  }
  return s;
}

// The length of the leading run of ASCII bytes.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

Result<void> merge_tool_call_deltas(ToolCallAccumulator& acc, const json& fragments, std::size_t max_tool_calls,
                                    std::size_t* grown) {
  if (!fragments.is_array()) return ok();
  std::size_t added = 0;
  Result<void> outcome = ok();
  for (const json& fragment : fragments) {
    std::uint64_t index = 0;
    if (fragment.is_object()) {
      if (const auto it = fragment.find("index"); it != fragment.end()) index = whole_count(*it).value_or(0);
    }
    // A position is a count of entries to hold: a hostile index must not
    // make us hold millions of empty ones.
    if (index >= max_tool_calls) {
      outcome = Err{tool_call_index_text(index, max_tool_calls)};
      break;
    }
    while (acc.size() <= index) acc.emplace_back();
    if (!fragment.is_object()) continue;
    ToolCallEntry& entry = acc[static_cast<std::size_t>(index)];
    if (const auto id = fragment.find("id"); id != fragment.end() && id->is_string()) {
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

namespace {

// Follows the parts of a payload that the stream reads, member by member.
class PayloadScanner {
 public:
  using string_t = json::string_t;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using binary_t = json::binary_t;

  PayloadFacts facts;
  bool root_is_object = false;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t n) {
    if (n >= 0) count(static_cast<std::uint64_t>(n));
    return value();
  }
  bool number_unsigned(number_unsigned_t n) {
    count(n);
    return value();
  }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t& s) {
    if (next_role() == Role::Content) facts.content = std::move(s);
    return true;
  }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    const Frame& top = stack_.back();
    key_role_ = Role::Other;
    // A member met again replaces what the earlier one said.
    switch (top.role) {
      case Role::Root:
        if (k == "usage") {
          key_role_ = Role::Usage;
          facts.prompt_tokens.reset();
          facts.completion_tokens.reset();
        } else if (k == "choices") {
          key_role_ = Role::Choices;
          facts.content.reset();
          facts.has_tool_calls = false;
        }
        break;
      case Role::Usage:
        if (k == "prompt_tokens") {
          key_role_ = Role::PromptTokens;
          facts.prompt_tokens.reset();
        } else if (k == "completion_tokens") {
          key_role_ = Role::CompletionTokens;
          facts.completion_tokens.reset();
        }
        break;
      case Role::FirstChoice:
        if (k == "delta") {
          key_role_ = Role::Delta;
          facts.content.reset();
          facts.has_tool_calls = false;
        }
        break;
      case Role::Delta:
        if (k == "content") {
          key_role_ = Role::Content;
          facts.content.reset();
        } else if (k == "tool_calls") {
          key_role_ = Role::Other;
          facts.has_tool_calls = true;
        }
        break;
      default:
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Role { Root, Usage, PromptTokens, CompletionTokens, Choices, FirstChoice, Delta, Content, Other };
  struct Frame {
    bool array;
    Role role;
    std::size_t next_index = 0;
  };

  // The role of the value that begins now.
  Role next_role() {
    if (stack_.empty()) return Role::Root;
    Frame& top = stack_.back();
    if (!top.array) return key_role_;
    const bool first = top.next_index++ == 0;
    return top.role == Role::Choices && first ? Role::FirstChoice : Role::Other;
  }
  bool value() {
    next_role();
    return true;
  }
  void count(std::uint64_t n) {
    // Only a count read as a member of `usage` is kept.
    if (stack_.empty() || stack_.back().array) return;
    if (key_role_ == Role::PromptTokens) facts.prompt_tokens = n;
    if (key_role_ == Role::CompletionTokens) facts.completion_tokens = n;
  }
  bool open(bool array) {
    Role role = next_role();
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;  // too deep: passed over
    if (role == Role::Root) root_is_object = !array;
    const bool fits = array ? role == Role::Choices
                            : role == Role::Root || role == Role::Usage || role == Role::FirstChoice ||
                                  role == Role::Delta;
    if (!fits) role = Role::Other;
    // A tool-call list that is not an array is not read.
    stack_.push_back(Frame{array, role});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
  Role key_role_ = Role::Other;
};

}  // namespace

std::optional<PayloadFacts> scan_payload(std::string_view payload) {
  // The reader would stop at a NUL byte as if the text ended there.
  if (payload.find('\0') != std::string_view::npos) return std::nullopt;
  PayloadScanner scanner;
  const bool read = json::sax_parse(payload.begin(), payload.end(), &scanner, nlohmann::detail::input_format_t::json,
                                    true, false);
  if (!read || !scanner.root_is_object) return std::nullopt;
  return std::move(scanner.facts);
}

std::optional<PayloadFacts> payload_facts_of_document(std::string_view payload) {
  auto parsed = parse_json(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  PayloadFacts facts;
  if (const auto usage = doc.find("usage"); usage != doc.end() && usage->is_object()) {
    if (const auto in = usage->find("prompt_tokens"); in != usage->end()) facts.prompt_tokens = whole_count(*in);
    if (const auto out = usage->find("completion_tokens"); out != usage->end()) {
      facts.completion_tokens = whole_count(*out);
    }
  }
  const auto choices = doc.find("choices");
  if (choices == doc.end() || !choices->is_array() || choices->empty()) return facts;
  const json& first = choices->front();
  if (!first.is_object()) return facts;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return facts;
  if (const auto content = delta->find("content"); content != delta->end() && content->is_string()) {
    facts.content = content->get<std::string>();
  }
  facts.has_tool_calls = delta->contains("tool_calls");
  return facts;
}

Result<ChatStreamParser::State> ChatStreamParser::feed(std::string_view bytes, const DeltaSink& on_delta) {
  if (state_ == State::Done) return state_;
  // ASCII needs no decoding: it goes straight in while no character is
  // waiting for its last bytes; the decoder takes over from the first other
  // byte.
  if (decoder_.pending() == 0) {
    const std::size_t plain = ascii_prefix(bytes);
    buffer_.append(bytes.substr(0, plain));
    bytes.remove_prefix(plain);
  }
  if (!bytes.empty()) buffer_ += decoder_.feed(bytes);

  // Events end at LF LF, or at LF CR LF (a blank line after a CR LF line
  // end: "data: x\r\n\r\n" holds no two line feeds in a row, yet it is the
  // end of an event in every event stream written with CR LF).
  std::size_t nl = buffer_.find('\n', scanned_);
  while (nl != std::string::npos) {
    std::size_t end = std::string::npos;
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
  if (nl == std::string::npos) scanned_ = buffer_.size();
  else scanned_ = nl;

  // Only text not yet parsed stays.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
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
    line = trim_line(line);
    if (text::starts_with(line, "data:")) {
      const std::string_view payload = trim_line(line.substr(5));
      if (payload == "[DONE]") return State::Done;
      if (auto taken = take_payload(payload, on_delta); !taken) return Err{taken.error()};
    }
    if (nl == std::string_view::npos) break;
    event.remove_prefix(nl + 1);
  }
  return State::Reading;
}

Result<void> ChatStreamParser::take_payload(std::string_view payload, const DeltaSink& on_delta) {
  const auto facts = scan_payload(payload);
  if (!facts) return ok();  // passed over

  if (facts->prompt_tokens) tokens_in_ = facts->prompt_tokens;
  if (facts->completion_tokens) tokens_out_ = facts->completion_tokens;
  if (facts->content && !facts->content->empty()) {
    const std::string& piece = *facts->content;
    answer_bytes_ += piece.size();
    if (answer_bytes_ > limits_.max_answer_bytes) {
      return Err{larger_than_limit_text("answer", limits_.max_answer_bytes)};
    }
    text_ += piece;
    if (on_delta) on_delta(piece);
  }
  if (!facts->has_tool_calls) return ok();

  // Fragments are rare next to text: their payload is read whole.
  const auto parsed = parse_json(payload);
  if (!parsed) return ok();
  const json* calls = &*parsed;
  for (const char* step : {"choices", "", "delta", "tool_calls"}) {
    if (*step == '\0') {
      calls = calls->is_array() && !calls->empty() ? &calls->front() : nullptr;
    } else {
      const auto it = calls->is_object() ? calls->find(step) : calls->end();
      calls = calls->is_object() && it != calls->end() ? &*it : nullptr;
    }
    if (!calls) return ok();
  }
  auto merged = merge_tool_call_deltas(tool_calls_, *calls, limits_.max_tool_calls, &answer_bytes_);
  if (!merged) return merged;
  if (answer_bytes_ > limits_.max_answer_bytes) {
    return Err{larger_than_limit_text("answer", limits_.max_answer_bytes)};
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
