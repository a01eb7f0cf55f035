#include "veltrane/common/json.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

TEST(Json, SortedAndOrderedObjects) {
  json sorted;
  sorted["zeta"] = 1;
  sorted["Alpha"] = 2;
  sorted["alpha"] = 3;
  EXPECT_EQ(dump_json(sorted), R"({"Alpha":2,"alpha":3,"zeta":1})");

  ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = {{"y", 1}, {"b", 2}};
  EXPECT_EQ(dump_json(record), R"({"zeta":1,"alpha":{"y":1,"b":2}})");
  EXPECT_EQ(dump_json(to_sorted(record)), R"({"alpha":{"b":2,"y":1},"zeta":1})");
}

TEST(Json, WritingInvalidUtf8NeverThrows) {
  json v = {{"text", std::string("ok\xFF\xC3")}};
  EXPECT_EQ(dump_json(v), "{\"text\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(Json, ParseReportsErrorsAsValues) {
  static const std::string_view bad[] = {"", "{", "[1,]", "{\"a\":\"\xFF\"}", "nul", "1 2"};
  for (auto text : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    auto r = parse_json(text);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
  // The reader alone would take a NUL byte for the end of the text.
  const auto nul = parse_json(std::string_view("{\"a\":1}\0{\"a\":2}", 15));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "JSON text holds a NUL byte at byte 7");
  auto good = parse_json(R"({"b":[1,2.5,"x"],"a":null})");
  ASSERT_TRUE(good);
  EXPECT_EQ(dump_json(*good), R"({"a":null,"b":[1,2.5,"x"]})");
  auto kept = parse_ordered_json(R"({"b":1,"a":2})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(dump_json(*kept), R"({"b":1,"a":2})");
}

std::string nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
}

TEST(Json, NestingPastTheLimitIsRefusedBeforeItBecomesAValue) {
  // At the limit the value parses and can be copied and written.
  auto at_limit = parse_json(nested(kMaxJsonDepth, '[', ']'));
  ASSERT_TRUE(at_limit);
  const json copy = *at_limit;
  EXPECT_EQ(dump_json(copy), nested(kMaxJsonDepth, '[', ']'));

  struct Row {
    std::string text;
    bool refused;
  };
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i <= kMaxJsonDepth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(static_cast<size_t>(kMaxJsonDepth) + 1, '}');
    return s;
  }();
  const Row rows[] = {
      {nested(kMaxJsonDepth + 1, '[', ']'), true},
      {nested(10'000, '[', ']'), true},
      {std::string(100'000, '['), true},  // never closed: refused all the same
      {objects, true},
      // Brackets inside strings, escaped quotes included, do not count.
      {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", false},
      // Closers never take the count below zero.
      {std::string(300, ']') + nested(kMaxJsonDepth, '[', ']'), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    EXPECT_EQ(json_nesting_exceeds(row.text), row.refused);
    if (row.refused) {
      auto r = parse_json(row.text);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "JSON nested deeper than 128 levels");
      auto o = parse_ordered_json(row.text);
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), "JSON nested deeper than 128 levels");
    }
  }
}

TEST(Json, OnePassReaderTakesWhatTheReaderTakes) {
  using namespace std::string_literals;
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i <= kMaxJsonDepth; ++i) s += "{\"a\":";
    return s + "1" + std::string(static_cast<size_t>(kMaxJsonDepth) + 1, '}');
  }();
  const std::string texts[] = {
      "",
      " \n\t\r ",
      " {\"b\":[1,2.5,\"x\"],\"a\":null}\r\n",
      "[1,]",
      "1 2",
      "nul",
      "{\"a\":\"\xFF\"}",
      "\"\xC3\xA9\\u00e9\\ud83d\\ude00\"",
      "\xC2\xA0[1]",  // a no-break space is not JSON white space
      "[1]\v",
      // A NUL byte anywhere: after the document, between tokens, in a string,
      // ending a number, alone.
      "{\"a\":1}\0{\"a\":2}"s,
      "[1,\0 2]"s,
      "\"a\0b\""s,
      "1\0"s,
      "\0"s,
      nested(kMaxJsonDepth, '[', ']'),
      nested(kMaxJsonDepth + 1, '[', ']'),
      std::string(100'000, '['),
      deep_objects,
      "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]",
      // A string long enough for the other reader's long-string path.
      "{\"long\":\"" + std::string(70'000, 'x') + "\\n\"}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
    const auto reference = parse_json(text);
    const auto one_pass = read_json_value(text);
    ASSERT_EQ(one_pass.has_value(), reference.has_value());
    if (reference) {
      EXPECT_EQ(*one_pass, *reference);
    }
  }
}

}  // namespace
}  // namespace veltrane
