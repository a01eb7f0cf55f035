#include "veltrane/common/json.hpp"

#include <gtest/gtest.h>

#include <cstring>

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

namespace veltrane {
namespace {

// True when both values are the same to the last detail: the same kind at
// every level (signed, unsigned and float numbers apart, where `==` would
// call 1, 1u and 1.0 equal) and floats bit for bit (so -0.0 is not 0.0).
bool same_value(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same_value(*ia, *ib)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

// The plain form is read by the quick reader, to exactly the value that the
// library's reader gives: kinds of numbers, repeated keys, escapes.
TEST(PlainJson, ThePlainFormReadsAsTheLibraryReadsIt) {
  using namespace std::string_literals;
  const std::string status =
      R"({"active_fleet":"default","backend":"standin","keys":{"configured":[]},"lanes":[{"color":"#7ee0c3",)"
      R"("footprint_mb":5120,"id":"chat","last_error":null,"model":"qwen2.5-7b-instruct-q4_k_m.gguf","pid":41001,)"
      R"("port":11501,"role":"chat","state":"ready"},{"footprint_mb":640,"id":"embed","last_error":null,)"
      R"("model":"nomic-embed-text-v1.5.f16.gguf","pid":41002,"port":11502,"role":"embed","state":"ready"}],)"
      R"("models_dir":"/var/lib/veltrane/models","running":true,"standin":true})";
  const std::string texts[] = {
      status,
      " \t\r\n" + status + "\n\r\t ",
      "{}",
      "[]",
      "{ }",
      "[ ]",
      "null",
      "true",
      "false",
      "\"\"",
      R"({"a":1,"a":2})",                    // the last of a repeated key
      R"({"a":{"x":1},"a":[2]})",
      R"({"b":1,"a":2,"B":3})",               // sorted by bytes
      "0",                                    // unsigned
      "-0",                                   // signed zero is the integer 0
      "7",
      "-7",
      "18446744073709551615",                 // the largest unsigned
      "-9223372036854775808",                 // the smallest signed
      "9223372036854775808",                  // unsigned past the signed range
      "0.5",
      "-0.0",                                 // a float that keeps its sign
      "1e2",                                  // an exponent makes a float
      "1E+2",
      "2.5e-3",
      "1.7976931348623157e308",               // the largest double
      "4.9e-324",                             // the smallest double above zero
      "0.1000000000000000055511151231257827", // rounds to the nearest double
      "123456789012345678901234567890.0",     // a decimal may have many digits
      R"("\"\\\/\b\f\n\r\t")",
      "\"\x7f ~\"",                           // DEL is printable enough for JSON
      "\" \"",                                 // the lowest byte a string holds as it is
      "\"a\\\\u\"",                            // an escaped backslash, then a u: no \\u escape
      R"([1,[2,[3,{"a":[true,false,null]}]]])",
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    const auto reference = parse_json(text);
    ASSERT_TRUE(reference) << reference.error();
    const auto plain = read_plain_json(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(same_value(*plain, *reference)) << dump_json(*plain);
    const auto one_pass = read_json_value(text);
    ASSERT_TRUE(one_pass.has_value());
    EXPECT_TRUE(same_value(*one_pass, *reference));
  }
}

// Everything else is left to the library's reader, which the one-pass reader
// then uses: documents outside the plain form read as before, and a text
// that is not JSON is refused by both.
TEST(PlainJson, EverythingElseIsLeftToTheLibrarysReader) {
  using namespace std::string_literals;
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i <= kMaxJsonDepth; ++i) s += "{\"a\":";
    return s + "1" + std::string(static_cast<size_t>(kMaxJsonDepth) + 1, '}');
  }();
  const std::string texts[] = {
      // Documents outside the plain form.
      "\"\\u00e9\"",
      "\"\\ud83d\\ude00\"",
      "\"\xC3\xA9\"",                 // UTF-8 beyond ASCII
      "{\"\xC3\xA9\":1}",
      "18446744073709551616",         // one past the largest unsigned: a float
      "-9223372036854775809",         // one below the smallest signed: a float
      "99999999999999999999999",
      "1e-400",                       // rounds to zero
      "\xEF\xBB\xBF{}",               // a byte order mark
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
      deep_objects,
      // Texts that are not JSON.
      "",
      " ",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:1}",
      "{\"a\":1 \"b\":2}",
      "[1 2]",
      "1 2",
      "[1]]",
      "[[1]",
      "[1}",                          // a closer of the other kind
      "{\"a\":1]",
      "[{\"a\":[1}]]",
      "{",
      "}",
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "1.e5",
      "--1",
      "0x10",
      "1e400",                        // past the largest double
      "-1e400",
      "Infinity",
      "NaN",
      "nul",
      "nulll",
      "tru",
      "truex",
      "true1",
      "fals",
      "False",
      "\"abc",
      "\"a\\\"",
      "\"a\\x\"",
      "\"a\\u12\"",
      "\"a\x01\"",                    // a control character in a string
      "\"a\x1f\"",                    // the highest of them
      "\"\x80\"",                      // the lowest byte past ASCII (not UTF-8 alone)
      "{\"a\x1f\":1}",
      "\"a\tb\"",
      "[1]\v",
      "\xC2\xA0[1]",
      "'a'",
      "{\"a\":1}x",
      "[1]/*c*/",
      // A NUL byte anywhere.
      "{\"a\":1}\0{\"a\":2}"s,
      "[1,\0 2]"s,
      "\"a\0b\""s,
      "1\0"s,
      "\0"s,
      "{\"a\":1}\0"s,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
    EXPECT_FALSE(read_plain_json(text).has_value());
    const auto reference = parse_json(text);
    const auto one_pass = read_json_value(text);
    ASSERT_EQ(one_pass.has_value(), reference.has_value());
    if (reference) {
      EXPECT_TRUE(same_value(*one_pass, *reference)) << dump_json(*one_pass);
    }
  }
}

}  // namespace
}  // namespace veltrane
