#pragma once
// Small text helpers on UTF-8 strings.
#include <string>
#include <string_view>

namespace veltrane::text {

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes Unicode white space (the White_Space property, not only ASCII)
// from both ends of a UTF-8 text. Invalid bytes are not white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when the text is empty or holds only ASCII white space
// (space, tab, line feed, carriage return, vertical tab, form feed).
bool ascii_blank(std::string_view s);

// ASCII-only case mapping; other bytes are kept.
std::string ascii_lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

}  // namespace veltrane::text
