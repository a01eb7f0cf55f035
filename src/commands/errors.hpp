#pragma once
// Every exact text the command layer sends to the page: argument errors, the
// wording that describes a mismatched argument, the answer of a command whose
// body is not part of this build yet, and the last-resort errors of the
// dispatcher. No other file spells one of these.
//
// The page tells a bad argument from other failures by the words
// "invalid args" (ignoring case), so every argument error starts with them.
#include <string>
#include <string_view>

#include <brisel/invoke.hpp>

namespace veltrane::runtime {

// "invalid args `{key}` for command `{command}`: command {command} missing
// required key {key}"
std::string missing_key_error(std::string_view command, std::string_view key);

// "invalid args `{key}` for command `{command}`: {description}"
std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view description);

// What the JSON reader says about a value of the wrong kind, e.g.
// "invalid type: string \"yes\", expected a boolean".
std::string describe_wrong_type(const brisel::json& got, std::string_view expected);
// ... and about a value of the right kind that is out of range, e.g.
// "invalid value: integer `70000`, expected u16".
std::string describe_wrong_value(const brisel::json& got, std::string_view expected);

// The answer of a command whose body this build does not hold yet:
// "not_built: {command} needs {what}, which this build does not have yet".
std::string not_built_error(std::string_view command, std::string_view what);

// A body ended by an exception: "internal_error: {command} failed: {what}".
std::string body_failed_error(std::string_view command, std::string_view what);

// The shell state is not registered with the application.
std::string state_missing_error(std::string_view command);

}  // namespace veltrane::runtime
