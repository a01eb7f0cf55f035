/*
 * Checks the UTF-8 helpers: lossy repair of invalid bytes, the incremental StreamDecoder, and the
 * append and next_code_point pair. StreamDecoder must give the same output however the input is
 * split, and the lossy table passes each result back to is_valid, so every repair must itself be
 * valid UTF-8.
 */
#include "veltrane/common/utf8.hpp"

#include <gtest/gtest.h>

namespace veltrane::utf8 {
namespace {

// The three-byte UTF-8 encoding of U+FFFD, the replacement character that lossy and the decoder
// emit for each maximal invalid subpart.
constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, RepairsEachMaximalInvalidSubpart) {
  static const struct {
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", std::string("a").append(R).append("z")},
      {"\xC0\xAF", std::string(R) + std::string(R)},           // overlong: two bad bytes
      {"\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R)},  // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + std::string(R) + std::string(R) + std::string(R)},
      {"\xE2\x82x", std::string(R) + "x"},                     // truncated inside the text
      {"x\xF0\x9F\x98", std::string("x").append(R)},                 // truncated at the end
      {"\x80\x80", std::string(R) + std::string(R)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    EXPECT_EQ(lossy(row.input), row.expected);
    EXPECT_TRUE(is_valid(lossy(row.input)));
  }
}

TEST(Utf8Stream, SplitAtEveryByteGivesTheWholeDecode) {
  const std::string text =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xFF\xE2\x82q\xF0\x9F\x98";
  const std::string whole = lossy(text);
  // Every pair of cut points splits the text into three feeds, including empty pieces and cuts
  // inside a multibyte sequence, and the joined output must equal the one-shot lossy decode.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      SCOPED_TRACE(std::to_string(cut) + "," + std::to_string(cut2));
      StreamDecoder d;
      std::string out = d.feed(std::string_view(text).substr(0, cut));
      out += d.feed(std::string_view(text).substr(cut, cut2 - cut));
      out += d.feed(std::string_view(text).substr(cut2));
      out += d.finish();
      EXPECT_EQ(out, whole);
    }
  }
}

TEST(Utf8Stream, HoldsBackOnlyAnIncompleteCharacter) {
  StreamDecoder d;
  EXPECT_EQ(d.feed("ab\xE2\x82"), "ab");
  EXPECT_EQ(d.pending(), 2u);
  EXPECT_EQ(d.feed("\xAC"), "\xE2\x82\xAC");
  EXPECT_EQ(d.pending(), 0u);
  // A lone lead byte is held back as pending; finish flushes it as one replacement, and a second
  // finish has nothing left to give.
  EXPECT_EQ(d.feed("\xF0"), "");
  EXPECT_EQ(d.finish(), R);
  EXPECT_EQ(d.finish(), "");
}

TEST(Utf8Append, RoundTripsThroughNextCodePoint) {
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append(s, cp);
    std::size_t pos = 0;
    auto back = next_code_point(s, pos);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cp);
    EXPECT_EQ(pos, s.size());
  }
}

}  // namespace
}  // namespace veltrane::utf8
