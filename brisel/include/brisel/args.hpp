#pragma once
// Reading a command's arguments from the page's argument object, and the
// framework's texts for an argument that is missing or of the wrong kind.
//
// Arguments are read one by one, in the order of the calls. The first failure
// is kept and ends the reading: every later call returns an empty value
// without looking at the argument object, so the caller runs its body only
// when `ok()` and otherwise answers `error()`.
//
//   ArgReader r(call);
//   auto id = r.string("id");
//   auto color = r.opt_string("color");
//   if (!r.ok()) return Err{r.error()};
//
// Kinds: a required argument must be present and of its kind (null is a kind
// mismatch); an optional one (`opt_…`) may be missing or null and is then
// absent; `any` must be present and takes every JSON value, null included.
// Whole-number kinds take a JSON number whose value is whole and within the
// width (5 and 5.0 alike). Members the command does not read are ignored.
//
// Not thread-safe; one reader per call, on the thread that runs the call.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisel/invoke.hpp"

namespace brisel {

// The texts below all start with the words "invalid args", by which a page
// tells a bad argument from other failures.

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

class ArgReader {
 public:
  // Reads from `call.args`; channels come from `call.channel(key)`. The call
  // must outlive the reader.
  explicit ArgReader(const brisel::Invoke& call);
  // Without a call: no channel can be read. `args` must outlive the reader.
  ArgReader(std::string_view command, const brisel::json& args);

  std::string string(std::string_view key);
  std::optional<std::string> opt_string(std::string_view key);

  bool boolean(std::string_view key);
  std::optional<bool> opt_boolean(std::string_view key);

  std::uint16_t u16(std::string_view key);
  std::optional<std::uint16_t> opt_u16(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::optional<std::uint32_t> opt_u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> opt_u64(std::string_view key);
  std::int64_t i64(std::string_view key);
  std::optional<std::int64_t> opt_i64(std::string_view key);

  double number(std::string_view key);
  std::optional<double> opt_number(std::string_view key);

  // Any JSON value, null included; the member must be present.
  brisel::json any(std::string_view key);
  // Any JSON value; missing or null is absent.
  std::optional<brisel::json> opt_any(std::string_view key);

  std::vector<std::string> strings(std::string_view key);
  std::optional<std::vector<std::string>> opt_strings(std::string_view key);

  std::map<std::string, std::string> string_map(std::string_view key);
  std::optional<std::map<std::string, std::string>> opt_string_map(std::string_view key);

  // An object whose member values are strings or null (null kept as absent).
  std::map<std::string, std::optional<std::string>> nullable_string_map(std::string_view key);

  // A channel the page created for this call: the member holds
  // {"__brisel_channel__": <id>} and the framework made a channel for it.
  // Anything else in that member is a kind mismatch.
  std::shared_ptr<brisel::Channel> channel(std::string_view key);

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  enum class Need { Required, Optional };
  // The member to convert, or null when there is none to convert (missing or
  // null optional, missing required (error set), or an earlier failure).
  const brisel::json* lookup(std::string_view key, Need need);
  void fail(std::string_view key, std::string description);

  template <class T, class Convert>
  std::optional<T> read(std::string_view key, Need need, Convert convert);

  std::string command_;
  const brisel::json* args_;
  const brisel::Invoke* call_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace brisel
