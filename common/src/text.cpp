/*
 * Trims Unicode white space from UTF-8 text and offers small ASCII tests and lower-casing.
 * Trimming walks the text one code point at a time with utf8::next_code_point; an invalid sequence
 * counts as non-space, so trim_start stops at it and trim_end keeps it.
 */
#include "veltrane/common/text.hpp"

#include "veltrane/common/utf8.hpp"

namespace veltrane::text {

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The remaining spaces, U+2000 to U+200A, form one contiguous range.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    auto cp = utf8::next_code_point(s, next);
    // Stops at the first non-space or undecodable sequence, so pos always lies on a sequence
    // boundary.
    if (!cp || !is_unicode_space(*cp)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended;
  // UTF-8 cannot be decoded backwards without re-validating anyway.
  std::size_t pos = 0;
  std::size_t keep = 0;
  while (pos < s.size()) {
    auto cp = utf8::next_code_point(s, pos);
    // keep moves to the end of each non-space or invalid sequence: in "a " followed by U+3000,
    // keep stays at 1.
    if (!cp || !is_unicode_space(*cp)) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool ascii_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; bytes of multibyte UTF-8 sequences are 0x80 or above and pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

}  // namespace veltrane::text
