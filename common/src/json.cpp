#include "veltrane/common/json.hpp"

namespace veltrane {
namespace {

template <class J>
Result<J> parse_as(std::string_view text) {
  if (json_nesting_exceeds(text)) return Err{json_too_deep_error()};
  try {
    return J::parse(text.begin(), text.end());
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
