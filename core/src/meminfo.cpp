/*
 * Reads the Linux /proc/meminfo text and picks out MemTotal and MemAvailable as megabytes.
 * parse_meminfo walks the text one line at a time and splits each line with Words. When a line's
 * first word is one of the two keys, the second word is parsed by parse_u64 and turned from
 * kilobytes into megabytes by kb_to_mb. Scanning stops once both figures are known. read_meminfo
 * and mem_available_mb wrap this around reading the file.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "veltrane/common/files.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/core/platform.hpp"

namespace veltrane::core::platform {
namespace {

// Splits a line into white-space-separated words (Unicode White_Space; bytes
// that are not valid UTF-8 count as word characters).
class Words {
 public:
  // Holds a view of the line, not a copy, so the caller's text must outlive the Words object.
  explicit Words(std::string_view line) : line_(line) {}

  // For "MemTotal:   16314856 kB", successive calls give "MemTotal:", "16314856", "kB" and then
  // nullopt.
  std::optional<std::string_view> next() {
    skip(true);
    if (pos_ >= line_.size()) return std::nullopt;
    const std::size_t begin = pos_;
    skip(false);
    return line_.substr(begin, pos_ - begin);
  }

 private:
  // Advances over white space (`space` true) or over a word (false).
  void skip(bool space) {
    while (pos_ < line_.size()) {
      std::size_t at = pos_;
      // Decodes from a copy of pos_, so pos_ moves past a code point only when it belongs to the
      // run being skipped; an undecodable byte gives no code point and so counts as a word
      // character.
      const auto cp = utf8::next_code_point(line_, at);
      const bool is_space = cp && text::is_unicode_space(*cp);
      // Stops on the first code point of the other kind, leaving pos_ on its first byte.
      if (is_space != space) return;
      pos_ = at;
    }
  }

  std::string_view line_;
  std::size_t pos_ = 0;
};

// An unsigned decimal number: an optional "+", then one or more digits,
// nothing else, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: value*10+digit fits only if value is at most
    // (UINT64_MAX-digit)/10. With value 1844674407370955161 and digit 6 the limit is
    // 1844674407370955160, so parsing fails; with digit 5 it fits exactly as 18446744073709551615.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Shifting right by 10 divides by 1024 and rounds down, so 16314856 becomes 15932; an empty input
// passes through as empty.
std::optional<std::uint64_t> kb_to_mb(std::optional<std::uint64_t> kb) {
  if (!kb) return std::nullopt;
  return *kb >> 10;
}

}  // namespace

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  std::size_t pos = 0;
  // Ends early once both figures are set; until then, a repeated key overwrites its earlier
  // figure.
  while (pos < text.size() && !(info.total_mb && info.available_mb)) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos
                                                                           : nl - pos);
    // Only a line that ends in a line feed loses a trailing carriage return; the final
    // unterminated line keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    Words words(line);
    const auto key = words.next();
    if (!key) continue;
    std::optional<std::uint64_t>* figure = nullptr;
    if (*key == "MemTotal:") {
      figure = &info.total_mb;
    } else if (*key == "MemAvailable:") {
      figure = &info.available_mb;
    } else {
      continue;
    }
    // A key with no second word, or with a second word that is not a plain number, leaves its
    // figure empty.
    const auto value = words.next();
    *figure = value ? kb_to_mb(parse_u64(*value)) : std::nullopt;
  }
  return info;
}

MemInfo read_meminfo() {
  auto text = read_file("/proc/meminfo");
  // An unreadable file gives a MemInfo with both figures empty.
  if (!text) return {};
  return parse_meminfo(*text);
}

std::optional<std::uint64_t> mem_available_mb() { return read_meminfo().available_mb; }

}  // namespace veltrane::core::platform
