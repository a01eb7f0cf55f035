/*
 * Builds the exact error texts of the command layer from the command name, the argument key and a
 * description. Every argument error shares one prefix, so the words the page looks for come first.
 * The type and value descriptions render the offending JSON value through describe_value.
 */
#include "commands/errors.hpp"

#include <string>

#include "veltrane/common/json.hpp"

namespace veltrane::runtime {
namespace {

// How a value shows in a mismatch description: its kind, and for scalars the
// value itself (strings as JSON string literals, so quotes and control
// characters stay readable).
std::string describe_value(const brisel::json& v) {
  // Binary and discarded values have no wording and fall through to "unknown value"; arrays and
  // objects show only their kind, never their content.
  switch (v.type()) {
    case brisel::json::value_t::null:
      return "null";
    case brisel::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case brisel::json::value_t::number_integer:
    case brisel::json::value_t::number_unsigned:
      return "integer `" + dump_json(v) + "`";
    case brisel::json::value_t::number_float:
      return "floating point `" + dump_json(v) + "`";
    case brisel::json::value_t::string:
      // dump_json supplies the quotes, so the string yes shows as string "yes", without backticks.
      return "string " + dump_json(v);
    case brisel::json::value_t::array:
      return "sequence";
    case brisel::json::value_t::object:
      return "map";
    case brisel::json::value_t::binary:
    case brisel::json::value_t::discarded:
      break;
  }
  return "unknown value";
}

// For command load and key id this gives "invalid args `id` for command `load`: ".
std::string invalid_args_prefix(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  return out;
}

}  // namespace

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

std::string describe_wrong_type(const brisel::json& got, std::string_view expected) {
  return "invalid type: " + describe_value(got) + ", expected " + std::string(expected);
}

std::string describe_wrong_value(const brisel::json& got, std::string_view expected) {
  return "invalid value: " + describe_value(got) + ", expected " + std::string(expected);
}

// These start with a code word rather than "invalid args", so the page does not take them for a
// bad argument.
std::string not_built_error(std::string_view command, std::string_view what) {
  return "not_built: " + std::string(command) + " needs " + std::string(what) +
         ", which this build does not have yet";
}

std::string body_failed_error(std::string_view command, std::string_view what) {
  return "internal_error: " + std::string(command) + " failed: " + std::string(what);
}

std::string state_missing_error(std::string_view command) {
  return "internal_error: " + std::string(command) + " failed: the shell state is not registered";
}

}  // namespace veltrane::runtime
