#pragma once
// The exact texts the command layer sends to the page besides argument
// errors (those are the framework's, brisel/args.hpp): the answer of a
// command whose body is not part of this build yet, and the last-resort
// errors of the dispatcher. No other file spells one of these.
#include <string>
#include <string_view>

#include <brisel/invoke.hpp>

namespace veltrane::runtime {

// The answer of a command whose body this build does not hold yet:
// "not_built: {command} needs {what}, which this build does not have yet".
std::string not_built_error(std::string_view command, std::string_view what);

// A body ended by an exception: "internal_error: {command} failed: {what}".
std::string body_failed_error(std::string_view command, std::string_view what);

// The shell state is not registered with the application.
std::string state_missing_error(std::string_view command);

}  // namespace veltrane::runtime
