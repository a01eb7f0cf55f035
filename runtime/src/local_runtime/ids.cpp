/*
 * Predicates that test the whole id text byte by byte, so an id is refused if even one byte is
 * outside its rule. The loose lane rule also uses the path segment check, and the probe provider
 * reuses the fleet rule.
 */
#include "local_runtime/ids.hpp"

#include <algorithm>

namespace veltrane::local_runtime {
namespace {

constexpr std::size_t kStrictLaneIdMax = 40;

bool lower_or_digit(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); }
bool upper(char ch) { return ch >= 'A' && ch <= 'Z'; }

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

}  // namespace

bool is_strict_lane_id(std::string_view id) {
  // A 41-byte id fails even if every byte is allowed.
  return !id.empty() && id.size() <= kStrictLaneIdMax &&
         all_of(id, [](char ch) { return lower_or_digit(ch) || ch == '_' || ch == '-'; });
}

bool is_loose_lane_id(std::string_view id) {
  // "." and ".." pass the character set, so is_safe_path_segment is what refuses them.
  return !id.empty() &&
         all_of(id, [](char ch) { return lower_or_digit(ch) || upper(ch) || ch == '.' || ch == '_' || ch == '-'; }) &&
         is_safe_path_segment(id);
}

bool is_fleet_id(std::string_view id) {
  return !id.empty() && all_of(id, [](char ch) { return lower_or_digit(ch) || ch == '-'; });
}

bool is_probe_provider(std::string_view provider) { return is_fleet_id(provider); }

bool is_safe_path_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return all_of(segment, [](char ch) {
    // The cast makes bytes of 0x80 and above compare as large values rather than negative ones, so
    // UTF-8 bytes pass this test.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7f) return false;
    switch (ch) {
      case ' ':
      case '/':
      case '\\':
      case '?':
      case '#':
      case '%':
        return false;
      default:
        return true;
    }
  });
}

}  // namespace veltrane::local_runtime
