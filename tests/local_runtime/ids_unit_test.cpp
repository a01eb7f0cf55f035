// The id rules of names placed into request paths, and the test of a path
// step that cannot change the request line or the route.
#include "local_runtime/ids.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace veltrane::local_runtime;

namespace {

// Each row gives the answers of the three id rules for one text, and is_probe_provider must agree
// with is_fleet_id on every row. The strict rule stops at 40 bytes and refuses capitals and dots
// that the loose rule takes; "." and ".." fail even the loose rule, though "..." passes.
TEST(Ids, EachRuleOnTheWholeText) {
  const struct {
    std::string id;
    bool strict_lane, loose_lane, fleet;
  } rows[] = {
      {"coder", true, true, true},
      {"a_b-1", true, true, false},
      {std::string(40, 'a'), true, true, true},
      {std::string(41, 'a'), false, true, true},
      {"Lane1", false, true, false},
      {"lane.1", false, true, false},
      {"...", false, true, false},
      {".", false, false, false},
      {"..", false, false, false},
      {"", false, false, false},
      {"a b", false, false, false},
      {"a/b", false, false, false},
      {"a\\b", false, false, false},
      {"a%2e", false, false, false},
      {"a?x", false, false, false},
      {"a#x", false, false, false},
      {"a\nb", false, false, false},
      {"lané", false, false, false},
      {std::string("a\0b", 3), false, false, false},
  };
  // SCOPED_TRACE names the failing text. The NUL row is built with length 3 because a plain
  // literal would end at the NUL.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(is_strict_lane_id(row.id), row.strict_lane);
    EXPECT_EQ(is_loose_lane_id(row.id), row.loose_lane);
    EXPECT_EQ(is_fleet_id(row.id), row.fleet);
    EXPECT_EQ(is_probe_provider(row.id), row.fleet);
  }
}

// Non-ASCII letters and leading dots pass. Empty, ".", "..", separators, "?", "#", "%" and control
// bytes fail. The DEL row splits its literal because \x7fb would read as one hex escape.
TEST(Ids, SafePathSegment) {
  const struct {
    std::string segment;
    bool safe;
  } rows[] = {
      {"model-Q4_K_M.gguf", true},
      {"bundle.v2+fp16", true},
      {"naïve.gguf", true},
      {"..gguf", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a b.gguf", false},
      {"a/b.gguf", false},
      {"a\\b.gguf", false},
      {"a?b", false},
      {"a#b", false},
      {"a%2Fb", false},
      {"a\rb", false},
      {"a\tb", false},
      {"a\x7f" "b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.segment);
    EXPECT_EQ(is_safe_path_segment(row.segment), row.safe);
  }
}

}  // namespace
