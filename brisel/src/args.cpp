/*
 * Reads typed command arguments out of a JSON object by key, and builds the error texts used when
 * one is missing or has the wrong shape. Each ArgReader getter goes through read, which asks
 * lookup for the member and hands it to a converter such as to_whole or to_strings. If the
 * converter fails, fail wraps its text with the command and key. The reader keeps only its first
 * error: once error_ is set, lookup returns nothing, so later getters return their defaults or
 * nothing. Required getters return an empty or zero value on failure, so callers must check the
 * recorded error, not the value.
 */
#include "brisel/args.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace brisel {
namespace {

using veltrane::Err;
using veltrane::Result;

// How a value shows in a mismatch description: its kind, and for scalars the
// value itself (strings as JSON string literals, so quotes and control
// characters stay readable).
std::string describe_value(const json& v) {
  // Scalars show their value and containers only their kind. For example, the string a"b shows as
  // string "a\"b", and any array shows as "sequence".
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + veltrane::dump_json(v) + "`";
    case json::value_t::number_float:
      return "floating point `" + veltrane::dump_json(v) + "`";
    case json::value_t::string:
      return "string " + veltrane::dump_json(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

// Shared start of every argument error, for example "invalid args `id` for command `open`: ".
std::string invalid_args_prefix(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  return out;
}

// What each kind is called in a mismatch description.
constexpr std::string_view kString = "a string";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kNumber = "a number";
constexpr std::string_view kSequence = "a sequence";
constexpr std::string_view kMap = "a map";
constexpr std::string_view kStringOrNull = "a string or null";
constexpr std::string_view kChannel = "a channel";

Result<std::string> to_string_value(const json& v) {
  if (!v.is_string()) return Err{describe_wrong_type(v, kString)};
  return v.get<std::string>();
}

Result<bool> to_bool(const json& v) {
  if (!v.is_boolean()) return Err{describe_wrong_type(v, kBoolean)};
  return v.get<bool>();
}

// A whole number within Int's range, given as an integer or as a float with
// no fractional part.
template <class Int>
Result<Int> to_whole(const json& v, std::string_view expected) {
  using Limits = std::numeric_limits<Int>;
  // Unsigned JSON integers need only an upper bound. For u16, 65535 passes and 70000 is an invalid
  // value, not an invalid type.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(Limits::max())) return static_cast<Int>(u);
    return Err{describe_wrong_value(v, expected)};
  }
  // A negative integer fits only a signed target at or above its minimum, so -1 read as u32 is an
  // invalid value. Non-negative ones are compared in unsigned form, which holds the maximum of
  // every target, u64 included.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    const bool fits = i < 0 ? Limits::is_signed && i >= static_cast<std::int64_t>(Limits::min())
                            : static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(Limits::max());
    if (fits) return static_cast<Int>(i);
    return Err{describe_wrong_value(v, expected)};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float with a fraction such as 3.5, or an infinity or NaN, is the wrong type. A float like
    // 3.0 goes on to the range check.
    if (!std::isfinite(d) || std::trunc(d) != d) return Err{describe_wrong_type(v, expected)};
    // Both bounds are exact powers of two, so the comparisons are exact.
    const double low = Limits::is_signed ? -std::ldexp(1.0, Limits::digits) : 0.0;
    // digits counts the value bits, so the range is [0, 65536) for u16 and [-2^63, 2^63) for i64.
    // Thus 65535.0 passes as u16 and 65536.0 is an invalid value.
    const double high = std::ldexp(1.0, Limits::digits);
    if (d >= low && d < high) return static_cast<Int>(d);
    return Err{describe_wrong_value(v, expected)};
  }
  // Strings, booleans, null and containers are the wrong type even when a string spells a number.
  return Err{describe_wrong_type(v, expected)};
}

Result<double> to_number(const json& v) {
  if (!v.is_number()) return Err{describe_wrong_type(v, kNumber)};
  return v.get<double>();
}

Result<std::vector<std::string>> to_strings(const json& v) {
  if (!v.is_array()) return Err{describe_wrong_type(v, kSequence)};
  std::vector<std::string> out;
  out.reserve(v.size());
  // Stops at the first element that is not a string, so one bad element fails the whole sequence.
  for (const auto& item : v) {
    if (!item.is_string()) return Err{describe_wrong_type(item, kString)};
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::map<std::string, std::string>> to_string_map(const json& v) {
  if (!v.is_object()) return Err{describe_wrong_type(v, kMap)};
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.items()) {
    if (!item.is_string()) return Err{describe_wrong_type(item, kString)};
    out.emplace(k, item.get<std::string>());
  }
  return out;
}

// A null member is kept as an empty optional, so its key is still present in the result, unlike a
// missing member.
Result<std::map<std::string, std::optional<std::string>>> to_nullable_string_map(const json& v) {
  if (!v.is_object()) return Err{describe_wrong_type(v, kMap)};
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [k, item] : v.items()) {
    if (item.is_null()) {
      out.emplace(k, std::nullopt);
    } else if (item.is_string()) {
      out.emplace(k, item.get<std::string>());
    } else {
      return Err{describe_wrong_type(item, kStringOrNull)};
    }
  }
  return out;
}

// Each converter names its target in errors, as in "invalid value: integer `70000`, expected u16".
constexpr auto kU16 = [](const json& v) { return to_whole<std::uint16_t>(v, "u16"); };
constexpr auto kU32 = [](const json& v) { return to_whole<std::uint32_t>(v, "u32"); };
constexpr auto kU64 = [](const json& v) { return to_whole<std::uint64_t>(v, "u64"); };
constexpr auto kI64 = [](const json& v) { return to_whole<std::int64_t>(v, "i64"); };
// Passes any value through, null included, so a required any() fails only when the key is absent.
constexpr auto kAny = [](const json& v) -> Result<json> { return v; };

}  // namespace

// The command and key appear twice, for example "invalid args `path` for command `read`: command
// read missing required key path".
std::string missing_key_error(std::string_view command, std::string_view key) {
  std::string out = invalid_args_prefix(command, key);
  out += "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view description) {
  return invalid_args_prefix(command, key) + std::string(description);
}

std::string describe_wrong_type(const json& got, std::string_view expected) {
  return "invalid type: " + describe_value(got) + ", expected " + std::string(expected);
}

std::string describe_wrong_value(const json& got, std::string_view expected) {
  return "invalid value: " + describe_value(got) + ", expected " + std::string(expected);
}

// call_ is kept so that channel() can ask the invocation for the channels it made from the
// arguments.
ArgReader::ArgReader(const brisel::Invoke& call) : command_(call.name), args_(&call.args), call_(&call) {}

ArgReader::ArgReader(std::string_view command, const json& args) : command_(command), args_(&args) {}

// Returns the member to convert, or nothing. Only an absent required key records an error here,
// and an argument value that is not an object counts as having no keys.
const json* ArgReader::lookup(std::string_view key, Need need) {
  if (error_) return nullptr;
  const json* found = nullptr;
  if (args_->is_object()) {
    auto it = args_->find(key);
    if (it != args_->end()) found = &*it;
  }
  if (!found) {
    if (need == Need::Required) error_ = missing_key_error(command_, key);
    return nullptr;
  }
  // An optional key given as null reads as absent. A required key given as null goes to the
  // converter, which rejects it for every reader except any().
  if (found->is_null() && need == Need::Optional) return nullptr;
  return found;
}

// Overwrites error_, but read calls this only after lookup found no earlier error, so the first
// failure is the one kept.
void ArgReader::fail(std::string_view key, std::string description) {
  error_ = invalid_arg_error(command_, key, description);
}

template <class T, class Convert>
std::optional<T> ArgReader::read(std::string_view key, Need need, Convert convert) {
  const json* v = lookup(key, need);
  if (!v) return std::nullopt;
  Result<T> got = convert(*v);
  if (!got) {
    fail(key, std::move(got.error()));
    return std::nullopt;
  }
  return std::move(*got);
}

std::string ArgReader::string(std::string_view key) {
  // On failure the empty string stands in, and the error is left for the caller to find.
  return read<std::string>(key, Need::Required, to_string_value).value_or(std::string());
}
std::optional<std::string> ArgReader::opt_string(std::string_view key) {
  return read<std::string>(key, Need::Optional, to_string_value);
}

bool ArgReader::boolean(std::string_view key) {
  return read<bool>(key, Need::Required, to_bool).value_or(false);
}
std::optional<bool> ArgReader::opt_boolean(std::string_view key) {
  return read<bool>(key, Need::Optional, to_bool);
}

std::uint16_t ArgReader::u16(std::string_view key) {
  return read<std::uint16_t>(key, Need::Required, kU16).value_or(0);
}
std::optional<std::uint16_t> ArgReader::opt_u16(std::string_view key) {
  return read<std::uint16_t>(key, Need::Optional, kU16);
}
std::uint32_t ArgReader::u32(std::string_view key) {
  return read<std::uint32_t>(key, Need::Required, kU32).value_or(0);
}
std::optional<std::uint32_t> ArgReader::opt_u32(std::string_view key) {
  return read<std::uint32_t>(key, Need::Optional, kU32);
}
std::uint64_t ArgReader::u64(std::string_view key) {
  return read<std::uint64_t>(key, Need::Required, kU64).value_or(0);
}
std::optional<std::uint64_t> ArgReader::opt_u64(std::string_view key) {
  return read<std::uint64_t>(key, Need::Optional, kU64);
}
std::int64_t ArgReader::i64(std::string_view key) {
  return read<std::int64_t>(key, Need::Required, kI64).value_or(0);
}
std::optional<std::int64_t> ArgReader::opt_i64(std::string_view key) {
  return read<std::int64_t>(key, Need::Optional, kI64);
}

double ArgReader::number(std::string_view key) {
  return read<double>(key, Need::Required, to_number).value_or(0.0);
}
std::optional<double> ArgReader::opt_number(std::string_view key) {
  return read<double>(key, Need::Optional, to_number);
}

json ArgReader::any(std::string_view key) {
  return read<json>(key, Need::Required, kAny).value_or(json());
}
std::optional<json> ArgReader::opt_any(std::string_view key) {
  return read<json>(key, Need::Optional, kAny);
}

std::vector<std::string> ArgReader::strings(std::string_view key) {
  return read<std::vector<std::string>>(key, Need::Required, to_strings).value_or(std::vector<std::string>());
}
std::optional<std::vector<std::string>> ArgReader::opt_strings(std::string_view key) {
  return read<std::vector<std::string>>(key, Need::Optional, to_strings);
}

std::map<std::string, std::string> ArgReader::string_map(std::string_view key) {
  return read<std::map<std::string, std::string>>(key, Need::Required, to_string_map)
      .value_or(std::map<std::string, std::string>());
}
std::optional<std::map<std::string, std::string>> ArgReader::opt_string_map(std::string_view key) {
  return read<std::map<std::string, std::string>>(key, Need::Optional, to_string_map);
}

std::map<std::string, std::optional<std::string>> ArgReader::nullable_string_map(std::string_view key) {
  using Map = std::map<std::string, std::optional<std::string>>;
  return read<Map>(key, Need::Required, to_nullable_string_map).value_or(Map());
}

// The channel is looked up by key in the invocation, and the JSON value must still be the marker
// object. The key must therefore both name a taken channel and hold its marker.
std::shared_ptr<brisel::Channel> ArgReader::channel(std::string_view key) {
  auto to_channel = [&](const json& v) -> Result<std::shared_ptr<brisel::Channel>> {
    // With call_ null there is no invocation to take a channel from, so the read fails as a wrong
    // type.
    std::shared_ptr<brisel::Channel> ch = call_ ? call_->channel(key) : nullptr;
    // The framework turns each marker object it finds into a channel; a
    // member that is not such an object (or one it did not take) is no channel.
    if (!ch || !v.is_object() || !v.contains(brisel::kChannelMarker)) {
      return Err{describe_wrong_type(v, kChannel)};
    }
    return ch;
  };
  return read<std::shared_ptr<brisel::Channel>>(key, Need::Required, to_channel).value_or(nullptr);
}

}  // namespace brisel
