// The page's budget for offered events: each source within its own limits,
// all sources within theirs, and room given back as the page takes items.
#include "page_budget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisel {
namespace {

PageLimits small_limits() {
  PageLimits limits;
  limits.source_items = 3;
  limits.source_bytes = 100;
  limits.total_items = 5;
  limits.total_bytes = 150;
  limits.reserve_items = 0;
  limits.reserve_bytes = 0;
  return limits;
}

TEST(PageBudget, EachLimitOnItsOwn) {
  const struct {
    const char* name;
    // Items of `bytes` each, taken in turn from the sources named.
    std::size_t bytes;
    std::string sources;  // one letter per item: its source
    std::size_t taken;    // how many are taken before the first refusal
  } rows[] = {
      {"the items of one source", 1, "aaaa", 3},
      {"the bytes of one source: exactly at the limit", 50, "aaa", 2},
      {"the bytes of one source: one byte over", 51, "aa", 1},
      {"the items of all sources", 1, "aabbcc", 5},
      {"the bytes of all sources: exactly at the limit", 75, "abc", 2},
      {"the bytes of all sources: one byte over", 76, "ab", 1},
      {"one item larger than a source may hold", 101, "a", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PageBudget budget(small_limits());
    std::size_t taken = 0;
    while (taken < row.sources.size() && budget.take(std::string(1, row.sources[taken]), row.bytes)) ++taken;
    EXPECT_EQ(taken, row.taken);
    // A refusal took nothing.
    EXPECT_EQ(budget.total().items, row.taken);
    EXPECT_EQ(budget.total().bytes, row.taken * row.bytes);
  }
}

TEST(PageBudget, ARefusedSourceLeavesRoomForOthers) {
  PageBudget budget(small_limits());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.take("flood", 10));
  EXPECT_FALSE(budget.take("flood", 10));
  EXPECT_FALSE(budget.take("flood", 0));
  EXPECT_TRUE(budget.take("honest", 10));
  EXPECT_EQ(budget.of("flood").items, 3u);
  EXPECT_EQ(budget.of("honest").items, 1u);
}

// Sources with something waiting fill only what the reserve leaves; a
// source with nothing waiting may take the reserve, item by item, each
// limit on its own and to the exact item and byte.
TEST(PageBudget, RoomIsKeptForASourceWithNothingWaiting) {
  const struct {
    const char* name;
    std::size_t reserve_items;
    std::size_t reserve_bytes;
    // Items taken in turn: one letter per item (its source), each of `bytes`.
    std::size_t bytes;
    std::string sources;
    std::string taken;  // per item: '+' taken, '-' refused
  } rows[] = {
      // Total 6 items, 2 kept: "a" (3, its own limit) and "b" (1) leave the
      // reserve; "b" again is refused, newcomers "c" and "d" take it, "c"
      // once only, and nothing is left for "e".
      {"items", 2, 0, 1, "aaaabbccde", "+++-+-+-+-"},
      {"items: exactly what the reserve leaves", 3, 0, 1, "aaab", "++++"},
      {"items: one over what the reserve leaves", 4, 0, 1, "aaab", "++-+"},
      // Total 150 bytes: "a" takes 50, then 50 more only if the reserve
      // leaves 100 to sources with something waiting; "b" takes 50 anyway.
      {"bytes: exactly what the reserve leaves", 0, 50, 50, "aab", "+++"},
      {"bytes: one over what the reserve leaves", 0, 51, 50, "aab", "+-+"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PageLimits limits = small_limits();
    limits.total_items = 6;
    limits.reserve_items = row.reserve_items;
    limits.reserve_bytes = row.reserve_bytes;
    PageBudget budget(limits);
    std::string taken;
    for (char source : row.sources) taken += budget.take(std::string(1, source), row.bytes) ? '+' : '-';
    EXPECT_EQ(taken, row.taken);
  }
  // The reserve comes back as the page takes items.
  PageLimits limits = small_limits();
  limits.total_items = 4;
  limits.reserve_items = 1;
  PageBudget budget(limits);
  for (const char* source : {"a", "a", "b", "c"}) ASSERT_TRUE(budget.take(source, 1)) << source;
  EXPECT_FALSE(budget.take("d", 1));
  budget.give_back("c", 1);
  EXPECT_FALSE(budget.take("a", 1));
  EXPECT_TRUE(budget.take("d", 1));
}

// A source may be held to fewer items than the limits allow, by the one who
// offers (a phone's session: what the page would hold of one phone).
TEST(PageBudget, AnOfferMayBoundItsSourceBelowTheLimits) {
  PageBudget budget(small_limits());
  EXPECT_TRUE(budget.take("a", 1, 2));
  EXPECT_TRUE(budget.take("a", 1, 2));
  EXPECT_FALSE(budget.take("a", 1, 2));
  // The source's own limit still holds above the bound; others are free.
  EXPECT_TRUE(budget.take("a", 1, 10));
  EXPECT_FALSE(budget.take("a", 1, 10));
  EXPECT_TRUE(budget.take("b", 1, 1));
  EXPECT_FALSE(budget.take("b", 1, 1));
  EXPECT_FALSE(budget.take("c", 1, 0));
}

TEST(PageBudget, RoomComesBackAsThePageTakesItems) {
  PageBudget budget(small_limits());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.take("a", 30));
  EXPECT_FALSE(budget.take("a", 1));
  budget.give_back("a", 30);
  EXPECT_TRUE(budget.take("a", 30));
  for (int i = 0; i < 3; ++i) budget.give_back("a", 30);
  EXPECT_EQ(budget.of("a").items, 0u);
  EXPECT_EQ(budget.of("a").bytes, 0u);
  EXPECT_EQ(budget.total().items, 0u);
  EXPECT_EQ(budget.total().bytes, 0u);
  // Giving back more than was taken, or for a source never seen, changes
  // nothing.
  budget.give_back("a", 30);
  budget.give_back("never", 5);
  EXPECT_EQ(budget.total().items, 0u);
  EXPECT_EQ(budget.total().bytes, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take("a", 30));
}

TEST(PageBudget, DefaultLimits) {
  const PageLimits limits;
  EXPECT_EQ(limits.source_items, 64u);
  EXPECT_EQ(limits.source_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(limits.total_items, 1024u);
  EXPECT_EQ(limits.total_bytes, 32u * 1024 * 1024);
  // A phone's largest message (1 MiB), even with every byte escaped in
  // JSON, fits a source's limit on its own.
  EXPECT_GE(limits.source_bytes, 6u * 1024 * 1024 + 1024);
  // Room kept for sources with nothing waiting: many items, and the
  // largest of them.
  EXPECT_EQ(limits.reserve_items, 128u);
  EXPECT_EQ(limits.reserve_bytes, 8u * 1024 * 1024);
  EXPECT_GE(limits.reserve_bytes, 6u * 1024 * 1024 + 1024);
}

}  // namespace
}  // namespace brisel
