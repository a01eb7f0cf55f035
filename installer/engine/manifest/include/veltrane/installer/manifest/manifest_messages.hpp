#pragma once
// Every text the manifest reader and the built-in manifest produce, in one
// place.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::installer::manifest_messages {

// Record rules.
std::string duplicate_field(std::string_view key);  // "duplicate field `key`"
std::string missing_field(std::string_view key);    // "missing field `key`"
// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {value} is {why}, expected {expected}"
std::string invalid_value(std::string_view value, std::string_view why, std::string_view expected);

// A manifest that lists more components than the installer takes:
// "this manifest lists {count} components; this installer takes at most {max}"
std::string too_many_components(std::size_t count, std::size_t max);

// JSON syntax.
std::string eof_in_value();
std::string eof_in_string();
std::string expected_value();
std::string expected_key();
std::string expected_colon();
std::string expected_comma_or_object_end();
std::string expected_comma_or_array_end();
std::string invalid_number();
std::string number_out_of_range();
std::string invalid_escape();
std::string lone_surrogate();
std::string control_character_in_string();
std::string invalid_utf8_in_string();
std::string trailing_characters();
std::string nesting_too_deep();

// "embedded manifest is validated at build time"
std::string embedded_manifest_invalid();

}  // namespace veltrane::installer::manifest_messages
