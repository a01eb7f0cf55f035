#pragma once
// JSON helpers over nlohmann-json.
//
// Two kinds of objects: `json` writes its members in ascending byte order of
// their keys, `ordered_json` keeps insertion order, for records with a fixed
// key order. Neither parsing nor writing ever throws: text from a peer may be
// anything, and strings with invalid UTF-8 are written with U+FFFD.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veltrane/common/result.hpp"

namespace veltrane {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses a JSON text; the error is the reader's message (with its byte
// position).
Result<json> parse_json(std::string_view text);
Result<ordered_json> parse_ordered_json(std::string_view text);

// Compact text, invalid UTF-8 replaced. Never throws.
std::string dump_json(const json& value);
std::string dump_json(const ordered_json& value);

// Pretty text with the given indent, invalid UTF-8 replaced. Never throws.
std::string dump_json_pretty(const json& value, int indent = 2);

// Converts between the two object kinds; going to `json` sorts every level.
json to_sorted(const ordered_json& value);

}  // namespace veltrane
