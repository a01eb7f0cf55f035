#include "veltrane/common/text.hpp"

#include <gtest/gtest.h>

namespace veltrane::text {
namespace {

TEST(TextTrim, UnicodeWhiteSpaceAtBothEnds) {
  static const struct {
    std::string_view input;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" openai ", "openai"},
      {"\t\r\n openai\v\f", "openai"},
      {"\u00A0openai\u3000", "openai"},           // no-break space, ideographic space
      {"\u2003\u2028open ai\u2029\u0085", "open ai"},  // em space, separators, NEL
      {"\u200Bx\u200B", "\u200Bx\u200B"},         // zero-width space is not white space
      {"\xFF x \xFF", "\xFF x \xFF"},             // invalid bytes are content
      {" \xE2\x80", "\xE2\x80"},                  // a truncated sequence is content
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(trim(row.input), row.trimmed);
  }
}

TEST(TextTrim, OneSidedForms) {
  EXPECT_EQ(trim_start("\u00A0 a b "), "a b ");
  EXPECT_EQ(trim_end("\u00A0 a b \u00A0"), "\u00A0 a b");
}

TEST(TextAsciiLower, LeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("AbC-\u00C9\u0130Z"), "abc-\u00C9\u0130z");
}

}  // namespace
}  // namespace veltrane::text
