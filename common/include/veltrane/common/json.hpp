#pragma once
// JSON helpers over nlohmann-json.
//
// Two kinds of objects: `json` writes its members in ascending byte order of
// their keys, `ordered_json` keeps insertion order, for records with a fixed
// key order. Neither parsing nor writing ever throws: text from a peer may be
// anything, and strings with invalid UTF-8 are written with U+FFFD.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veltrane/common/result.hpp"

namespace veltrane {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted in any document read
// from outside (daemon replies, tool-server messages, page and phone
// messages, streamed events). The reader itself does not recurse, but
// copying, comparing and writing a value do: a document past this depth is
// refused before it becomes a value, and callers treat it as text that is
// not JSON.
inline constexpr int kMaxJsonDepth = 128;

// The error text of a document nested deeper than `kMaxJsonDepth`.
std::string json_too_deep_error();

// The error text of a text that holds a NUL byte (at byte `at`). No JSON
// text holds one, and nlohmann's reader would take it for the end of the
// input and read what comes before it as the whole document.
std::string json_nul_byte_error(std::size_t at);

// True when the text opens more than `limit` arrays or objects inside one
// another (strings and escapes are skipped; the text need not be valid JSON).
// One pass, no recursion.
bool json_nesting_exceeds(std::string_view text, int limit = kMaxJsonDepth);

// A member of `doc` when `doc` is an object that has it, else null.
const json* json_member(const json& doc, std::string_view key);

// Parses a JSON text; the error is the reader's message (with its byte
// position), or `json_too_deep_error()` for a document nested deeper than
// `kMaxJsonDepth`.
Result<json> parse_json(std::string_view text);
Result<ordered_json> parse_ordered_json(std::string_view text);

// The value of a JSON text where `parse_json` gives one, else nothing; read
// in one pass, the depth bound counted while the value is built and a NUL
// byte refused where it stands. For readers that need the value and not the
// reason a text is not one (a daemon reply's body). It has no long-string
// path: while a string is read, the reader holds it twice.
std::optional<json> read_json_value(std::string_view text);

// `parse_json` with its long-string path (strings of 64 KiB and more are
// decoded on their own, so that they are held once) taken from
// `long_string` bytes on; for tests of that path.
Result<json> parse_json_long_strings_from(std::string_view text, std::size_t long_string);

// Compact text, invalid UTF-8 replaced. Never throws.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);

// Pretty text with the given indent, invalid UTF-8 replaced. Never throws.
std::string dump_json_pretty(const json& value, int indent = 2);

// Converts between the two object kinds; going to `json` sorts every level.
json to_sorted(const ordered_json& value);

}  // namespace veltrane
