/*
 * Saves and restores the resume record of a segmented download as JSON: its URL, total size, and
 * each segment's start, end and bytes done. write_seg_state writes the object form. read_seg_state
 * accepts that form or a three-element array in the same order, and returns any reader failure as
 * an Err. The other functions decide whether and how to split a file, whether a saved record still
 * fits the part file, and how to read Content-Range values.
 */
#include "veltrane/installer/fetch/fetch_state.hpp"

#include <limits>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/manifest/manifest_json_reader.hpp"
#include "veltrane/installer/manifest/manifest_messages.hpp"

namespace veltrane::installer::fetch {

namespace {

using manifest_detail::JsonKind;
using manifest_detail::JsonReader;
using manifest_detail::JsonReadFailure;
namespace mmsg = manifest_messages;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Gives a JSON kind its name for type messages; a kind the switch does not list yields "value".
const char* kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::Object:
      return "map";
    case JsonKind::Array:
      return "sequence";
    case JsonKind::String:
      return "string";
    case JsonKind::Number:
      return "number";
    case JsonKind::Boolean:
      return "boolean";
    case JsonKind::Null:
      return "null";
  }
  return "value";
}

// Checks the kind before the value is read, so a mismatch is reported at that value's offset.
void expect_kind(JsonReader& in, JsonKind wanted, std::string_view expected) {
  const JsonKind kind = in.peek();
  if (kind != wanted) in.fail_at(in.offset(), mmsg::invalid_type(kind_name(kind), expected));
}

std::uint64_t read_u64(JsonReader& in) {
  expect_kind(in, JsonKind::Number, "u64");
  return manifest_detail::number_to_u64(in, in.read_number(), "u64", kMaxU64);
}

// A segment is [start, end, done]. A fourth element fails before it is read, and a shorter array
// fails after the loop; for example, [0,9] gives "invalid length 2". Both report the array's
// opening offset.
Segment read_segment(JsonReader& in) {
  const std::size_t at = in.offset();
  expect_kind(in, JsonKind::Array, "an array of length 3");
  auto elements = in.begin_array();
  std::uint64_t values[3] = {};
  std::size_t n = 0;
  while (in.next_element(elements)) {
    if (n == 3) in.fail_at(at, "invalid length, expected an array of length 3");
    values[n++] = read_u64(in);
  }
  if (n != 3) {
    in.fail_at(at, "invalid length " + std::to_string(n) + ", expected an array of length 3");
  }
  return Segment{values[0], values[1], values[2]};
}

std::vector<Segment> read_segments(JsonReader& in) {
  expect_kind(in, JsonKind::Array, "a sequence");
  std::vector<Segment> segs;
  auto elements = in.begin_array();
  while (in.next_element(elements)) segs.push_back(read_segment(in));
  return segs;
}

// Keys may come in any order and unknown keys are skipped. A repeated url, total or segs fails at
// its key. Missing keys are reported at the closing brace, with url checked first.
SegState read_object(JsonReader& in) {
  SegState state;
  bool have_url = false, have_total = false, have_segs = false;
  auto members = in.begin_object();
  std::string key;
  std::size_t key_offset = 0;
  auto once = [&](bool& seen) {
    if (seen) in.fail_at(key_offset, mmsg::duplicate_field(key));
    seen = true;
  };
  while (in.next_member(members, key, key_offset)) {
    if (key == "url") {
      once(have_url);
      expect_kind(in, JsonKind::String, "a string");
      state.url = in.read_string();
    } else if (key == "total") {
      once(have_total);
      state.total = read_u64(in);
    } else if (key == "segs") {
      once(have_segs);
      state.segs = read_segments(in);
    } else {
      in.skip_value();
    }
  }
  if (!have_url) in.fail_at(members.close_offset, mmsg::missing_field("url"));
  if (!have_total) in.fail_at(members.close_offset, mmsg::missing_field("total"));
  if (!have_segs) in.fail_at(members.close_offset, mmsg::missing_field("segs"));
  return state;
}

// In the positional form, url, total and segs must come in that order, with exactly three
// elements; a short array reports how many it had.
SegState read_array(JsonReader& in) {
  const std::size_t at = in.offset();
  SegState state;
  auto elements = in.begin_array();
  auto next = [&](std::size_t index) {
    if (!in.next_element(elements)) {
      in.fail_at(at, "invalid length " + std::to_string(index) +
                         ", expected struct SegState with 3 elements");
    }
  };
  next(0);
  expect_kind(in, JsonKind::String, "a string");
  state.url = in.read_string();
  next(1);
  state.total = read_u64(in);
  next(2);
  state.segs = read_segments(in);
  if (in.next_element(elements)) in.fail_at(at, "invalid length, expected fewer elements in array");
  return state;
}

}  // namespace

// The URL goes through dump_json so its quotes and escapes stay valid JSON, and numbers are
// written bare, e.g. "total":10,"segs":[[0,4,5],[5,9,0]]; read_object reads this back.
std::string write_seg_state(const SegState& state) {
  std::string out = "{\"url\":" + dump_json(json(state.url)) +
                    ",\"total\":" + std::to_string(state.total) + ",\"segs\":[";
  for (std::size_t i = 0; i < state.segs.size(); ++i) {
    const Segment& s = state.segs[i];
    if (i != 0) out += ',';
    out += '[' + std::to_string(s.start) + ',' + std::to_string(s.end) + ',' +
           std::to_string(s.done) + ']';
  }
  out += "]}";
  return out;
}

Result<SegState> read_seg_state(std::string_view text) {
  try {
    JsonReader in(text);
    SegState state;
    switch (in.peek()) {
      case JsonKind::Object:
        state = read_object(in);
        break;
      case JsonKind::Array:
        state = read_array(in);
        break;
      default:
        in.fail_at(in.offset(), mmsg::invalid_type(kind_name(in.peek()), "struct SegState"));
    }
    in.finish();
    return state;
  } catch (const JsonReadFailure& failure) {
    return Err{failure.message};
  }
}

// Splits only when the size shifted right by 24 exceeds 2: a size of 3<<24 gives 3 and qualifies,
// while one byte less gives 2 and does not.
bool use_segments(bool head_ok, std::optional<std::uint64_t> size, bool ranges) {
  return head_ok && size && ranges && (*size >> 24) > 2;
}

// The count is size / kSegmentUnit clamped to 2..8, and each segment is ceil(size / count) bytes.
// With count 2, size 10 gives [0,4] and [5,9], and size 0 gives no segments.
std::vector<Segment> plan_segments(std::uint64_t size) {
  std::uint64_t count = size / kSegmentUnit;
  if (count < 2) count = 2;
  if (count > 8) count = 8;
  const std::uint64_t length = size / count + (size % count != 0 ? 1 : 0);
  std::vector<Segment> segs;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = length * i;
    const std::uint64_t stop = std::min(size, length * (i + 1));
    // Skips slots that rounding up leaves empty; for example, size 1 with count 2 leaves the
    // second slot with start 1 and stop 1. Testing stop == 0 first keeps stop - 1 from wrapping.
    if (stop == 0 || start > stop - 1) continue;
    segs.push_back(Segment{start, stop - 1, 0});
  }
  return segs;
}

namespace {

// True only when the segments run back to back from byte 0 to total - 1 and no done exceeds its
// segment's length().
bool covers_file(const SegState& record) {
  if (record.segs.empty() || record.total == 0) return false;
  std::uint64_t next = 0;
  for (const Segment& s : record.segs) {
    if (s.start != next || s.end < s.start || s.end >= record.total) return false;
    if (s.done > s.length()) return false;
    next = s.end + 1;
  }
  return next == record.total;
}

}  // namespace

// A record is reused only when it parsed, its URL and total match, the part file is exactly total
// bytes, and its segments cover the file.
bool keep_record(const Result<SegState>& record, std::string_view url, std::uint64_t total,
                 std::optional<std::uint64_t> part_length) {
  return record && record->url == url && record->total == total && part_length &&
         *part_length == total && covers_file(*record);
}

namespace {

// A decimal number at the front of `value`, taken off it; false when there is
// none or it does not fit 64 bits.
bool take_number(std::string_view& value, std::uint64_t& out) {
  // A leading digit is required; reading stops at the first non-digit, which stays in value for
  // the caller to check.
  if (value.empty() || value.front() < '0' || value.front() > '9') return false;
  out = 0;
  while (!value.empty() && value.front() >= '0' && value.front() <= '9') {
    const auto d = static_cast<std::uint64_t>(value.front() - '0');
    // Fails before out * 10 + d could exceed kMaxU64.
    if (out > (kMaxU64 - d) / 10) return false;
    out = out * 10 + d;
    value.remove_prefix(1);
  }
  return true;
}

constexpr std::string_view kBytesUnit = "bytes ";

}  // namespace

std::optional<std::uint64_t> parse_unsatisfied_range(std::string_view value) {
  constexpr std::string_view kUnsatisfied = "bytes */";
  if (value.substr(0, kUnsatisfied.size()) != kUnsatisfied) return std::nullopt;
  value.remove_prefix(kUnsatisfied.size());
  std::uint64_t length = 0;
  if (!take_number(value, length) || !value.empty()) return std::nullopt;
  return length;
}

// For example, "bytes 0-99/1000" gives 0, 99 and 1000. A total of "*" leaves range.total unset. A
// start greater than the end fails in both forms.
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (value.substr(0, kBytesUnit.size()) != kBytesUnit) return std::nullopt;
  value.remove_prefix(kBytesUnit.size());
  auto number = [&](std::uint64_t& out) { return take_number(value, out); };
  ContentRange range;
  if (!number(range.start) || value.empty() || value.front() != '-') return std::nullopt;
  value.remove_prefix(1);
  if (!number(range.end) || value.empty() || value.front() != '/') return std::nullopt;
  value.remove_prefix(1);
  if (value == "*") return range.start <= range.end ? std::optional(range) : std::nullopt;
  std::uint64_t total = 0;
  if (!number(total) || !value.empty()) return std::nullopt;
  range.total = total;
  if (range.start > range.end) return std::nullopt;
  return range;
}

}  // namespace veltrane::installer::fetch
