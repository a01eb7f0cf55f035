#include "veltrane/common/json.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace veltrane {
namespace {

// Builds the value as the library's own reader does, except that strings
// and keys are moved out of the reader's buffer instead of copied: a large
// string from a peer (a tool result of many megabytes) then exists once in
// the value, not twice beside the text it came from.
template <class J>
class ValueBuilder {
 public:
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit ValueBuilder(J& root) : root_(root) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(typename J::number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t& v) { return put(J(std::move(v))); }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // A repeated key: the later value replaces the earlier one.
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  std::string& error() { return error_; }

 private:
  // Places `v` where the next value goes; containers on the stack are never
  // moved while open (nothing is added to their parent until they close).
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  bool open(J&& container) {
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  J& root_;
  std::vector<J*> stack_;
  J* member_ = nullptr;
  std::string error_;
};

template <class J>
Result<J> parse_as(std::string_view text) {
  if (json_nesting_exceeds(text)) return Err{json_too_deep_error()};
  try {
    J value;
    ValueBuilder<J> builder(value);
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return Err{std::move(builder.error())};
    return value;
  } catch (const nlohmann::json::exception& e) {
    return Err{e.what()};
  }
}

template <class J>
std::string dump_as(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    // Replacement mode leaves nothing to throw on; kept as the last guard so
    // a writer never takes the caller down.
    return "null";
  }
}

}  // namespace

std::string json_too_deep_error() {
  return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closer in text that is not JSON; the reader refuses it.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Result<json> parse_json(std::string_view text) { return parse_as<json>(text); }
Result<ordered_json> parse_ordered_json(std::string_view text) {
  return parse_as<ordered_json>(text);
}

std::string dump_json(const json& value) { return dump_as(value, -1); }
std::string dump_json(const ordered_json& value) { return dump_as(value, -1); }
std::string dump_json_pretty(const json& value, int indent) { return dump_as(value, indent); }

json to_sorted(const ordered_json& value) {
  // nlohmann converts between its object kinds member by member; the target's
  // map sorts every level on the way.
  return json(value);
}

}  // namespace veltrane
