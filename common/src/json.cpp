#include "veltrane/common/json.hpp"

namespace veltrane {
namespace {

template <class J>
Result<J> parse_as(std::string_view text) {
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

Result<json> parse_json(std::string_view text) { return parse_as<json>(text); }
Result<ordered_json> parse_ordered_json(std::string_view text) {
  return parse_as<ordered_json>(text);
}

std::string dump_json(const json& value) { return dump_as(value, -1); }
std::string dump_json(const ordered_json& value) { return dump_as(value, -1); }
std::string dump_json_pretty(const json& value, int indent) { return dump_as(value, indent); }

json to_sorted(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object: {
      json out = json::object();
      for (const auto& [k, v] : value.items()) out[k] = to_sorted(v);
      return out;
    }
    case ordered_json::value_t::array: {
      json out = json::array();
      for (const auto& v : value) out.push_back(to_sorted(v));
      return out;
    }
    default:
      // Scalars: re-read through the text form would lose nothing, but the
      // direct copy keeps integer kinds exact.
      switch (value.type()) {
        case ordered_json::value_t::null: return nullptr;
        case ordered_json::value_t::boolean: return value.get<bool>();
        case ordered_json::value_t::number_integer: return value.get<std::int64_t>();
        case ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case ordered_json::value_t::number_float: return value.get<double>();
        case ordered_json::value_t::string: return value.get<std::string>();
        case ordered_json::value_t::binary: return json::binary(value.get_binary());
        default: return nullptr;
      }
  }
}

}  // namespace veltrane
