#pragma once
// The id rules of names that go into the daemon's request paths unescaped.
// Each tests the whole text; an id that fails is refused before anything is
// sent.
#include <string_view>

namespace veltrane::local_runtime {

// 1 to 40 bytes of a-z, 0-9, '_', '-'. For creating, renaming, removing and
// colouring lanes.
bool is_strict_lane_id(std::string_view id);

// At least one byte of A-Z, a-z, 0-9, '.', '_', '-', and not a path step of
// its own ("." or ".."). For the verbs on an existing lane and its log.
bool is_loose_lane_id(std::string_view id);

// At least one byte of a-z, 0-9, '-'.
bool is_fleet_id(std::string_view id);

// A provider name as it goes into a probe path: at least one byte of a-z,
// 0-9, '-'.
bool is_probe_provider(std::string_view provider);

// True when `segment` can stand as one step of a request path without
// changing the request line or the route: not empty, not "." or "..", and
// without control characters, space, '/', '\', '?', '#' or '%'. For file
// and bundle names that callers place into paths.
bool is_safe_path_segment(std::string_view segment);

}  // namespace veltrane::local_runtime
