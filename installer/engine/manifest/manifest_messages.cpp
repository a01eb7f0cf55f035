/*
 * Builds the texts of the manifest parse errors. Record-rule messages splice their arguments
 * between fixed words, and the callers wrap keys and values in backquotes. JSON syntax messages
 * are fixed strings. The results become ParseError messages, to which ParseError::to_string
 * appends the line and column.
 */
#include "veltrane/installer/manifest/manifest_messages.hpp"

namespace veltrane::installer::manifest_messages {

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view value, std::string_view why,
                          std::string_view expected) {
  return "invalid value: " + std::string(value) + " is " + std::string(why) + ", expected " +
         std::string(expected);
}

// count is the full length of the list, so count 70 and max 64 read "this manifest lists 70
// components; this installer takes at most 64".
std::string too_many_components(std::size_t count, std::size_t max) {
  return "this manifest lists " + std::to_string(count) + " components; this installer takes at most " +
         std::to_string(max);
}

std::string eof_in_value() { return "EOF while parsing a value"; }
std::string eof_in_string() { return "EOF while parsing a string"; }
std::string expected_value() { return "expected value"; }
std::string expected_key() { return "expected a string key"; }
std::string expected_colon() { return "expected `:`"; }
std::string expected_comma_or_object_end() { return "expected `,` or `}`"; }
std::string expected_comma_or_array_end() { return "expected `,` or `]`"; }
std::string invalid_number() { return "invalid number"; }
std::string number_out_of_range() { return "number out of range"; }
std::string invalid_escape() { return "invalid escape"; }
// Used both for a low surrogate escape standing alone and for a high one not followed by a low
// one.
std::string lone_surrogate() { return "unpaired surrogate in hex escape"; }
std::string control_character_in_string() {
  return "control character (\\u0000-\\u001F) found while parsing a string";
}
std::string invalid_utf8_in_string() { return "invalid UTF-8 in string"; }
std::string trailing_characters() { return "trailing characters"; }
std::string nesting_too_deep() { return "nesting too deep"; }

std::string embedded_manifest_invalid() { return "embedded manifest is validated at build time"; }

}  // namespace veltrane::installer::manifest_messages
