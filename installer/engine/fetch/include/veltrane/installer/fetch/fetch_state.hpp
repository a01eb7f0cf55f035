#pragma once
// The plan and resume record of a segmented download, and the pure decisions
// around it: when to split a file, how to split it, what a resume record must
// match to be kept, and what a 206 answer's Content-Range says. No I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"

namespace veltrane::installer::fetch {

// Bytes start..end (inclusive) of the file; `done` of them are written,
// counted from start.
struct Segment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t done = 0;

  std::uint64_t length() const { return end - start + 1; }
  friend bool operator==(const Segment&, const Segment&) = default;
};

// The resume record, stored in "<dest>.part.json".
struct SegState {
  std::string url;
  std::uint64_t total = 0;
  std::vector<Segment> segs;

  friend bool operator==(const SegState&, const SegState&) = default;
};

// Compact JSON, keys in the order url, total, segs; each segment as
// [start,end,done]; no white space, no trailing newline.
std::string write_seg_state(const SegState& state);

// Reads a record: an object with url, total and segs in any order (other keys
// skipped), or an array [url, total, segs]. A repeated or missing key, a
// wrong type, a segment that is not three unsigned integers, or anything but
// white space after the value is an error (the record then counts as absent).
Result<SegState> read_seg_state(std::string_view text);

// 48 MiB: the least size worth splitting, and the share of one segment.
inline constexpr std::uint64_t kSegmentUnit = 50'331'648;

// Whether a download of `size` bytes is split: the HEAD succeeded, the size
// is known, the server takes byte ranges and the size is at least 48 MiB.
bool use_segments(bool head_ok, std::optional<std::uint64_t> size, bool ranges);

// The fresh plan: size / 48 MiB segments (at least 2, at most 8) of
// ceil(size / count) bytes each, the last one shorter; empty tail segments
// left out.
std::vector<Segment> plan_segments(std::uint64_t size);

// A record is kept when it read, names the same URL byte for byte, the same
// total, the part file has exactly that length, and its segments describe
// this file: contiguous from byte 0 to total - 1, none written past its end.
// (A record whose segments leave a gap would never fetch those bytes.)
bool keep_record(const Result<SegState>& record, std::string_view url, std::uint64_t total,
                 std::optional<std::uint64_t> part_length);

// "bytes START-END/TOTAL" (TOTAL may be "*").
struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> total;

  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// The file's length that a 416 answer names: "bytes */LENGTH". Nothing for
// any other value.
std::optional<std::uint64_t> parse_unsatisfied_range(std::string_view value);

}  // namespace veltrane::installer::fetch
