#pragma once
// Helpers shared by the command sets' handlers.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "brisel/app.hpp"
#include "brisel/args.hpp"
#include "brisel/invoke.hpp"

namespace brisel::plugins {

// The command part of "plugin:<set>|<command>".
inline std::string command_of(const Invoke& call) {
  auto bar = call.name.find('|');
  return bar == std::string::npos ? call.name : call.name.substr(bar + 1);
}

inline std::string invalid_args(const Invoke& call, const std::string& key, const std::string& why) {
  return invalid_arg_error(command_of(call), key, why);
}

// A required text argument, read as the framework reads every argument
// (brisel/args.hpp), the command named without its set; on failure the call
// is rejected and nullopt returned.
inline std::optional<std::string> text_arg(Invoke& call, const std::string& key) {
  ArgReader reader(command_of(call), call.args);
  std::string value = reader.string(key);
  if (!reader.ok()) {
    call.responder.reject(reader.error());
    return std::nullopt;
  }
  return value;
}

inline std::optional<std::uint64_t> rid_arg(Invoke& call, const std::string& key = "rid") {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number_unsigned()) {
    call.responder.reject(invalid_args(call, key, "expected a resource id"));
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

// Resource ids, unique in the process.
inline std::uint64_t next_rid() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace brisel::plugins
