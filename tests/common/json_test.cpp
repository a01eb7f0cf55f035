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
  auto good = parse_json(R"({"b":[1,2.5,"x"],"a":null})");
  ASSERT_TRUE(good);
  EXPECT_EQ(dump_json(*good), R"({"a":null,"b":[1,2.5,"x"]})");
  auto kept = parse_ordered_json(R"({"b":1,"a":2})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(dump_json(*kept), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace veltrane
