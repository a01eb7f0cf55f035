/*
 * Tests manifest::resolve_selection and manifest::core_set on manifests built from JSON text. The
 * table test takes its cases from the shared fixture, and the other tests build small manifests
 * with the component and components helpers. Each manifest goes through testing::manifest_text and
 * parse_or_fail before the call under test.
 */
#include "veltrane/installer/selection/selection.hpp"

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "selection_cases.hpp"

namespace veltrane::installer {
namespace selection_test {

using Ids = std::vector<std::string>;

// A component with the given fields (JSON members after id and name); no
// artifacts unless they are given.
std::string component(const std::string& id, const std::string& more = "") {
  // `more` must begin with a comma. An empty artifacts list is added only when `more` names none,
  // so component("a") gives {"id":"a","name":"a","artifacts":[]}.
  const std::string artifacts =
      more.find("\"artifacts\"") == std::string::npos ? R"(,"artifacts":[])" : "";
  return R"({"id":")" + id + R"(","name":")" + id + "\"" + artifacts + more + "}";
}

std::string components(const std::vector<std::string>& list) {
  std::string out = "[";
  // Puts a comma before every element but the first.
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]";
}

TEST(ResolveSelection, Table) {
  for (const json& row : testing::selection_cases("selection")) {
    SCOPED_TRACE(row["name"].get<std::string>());
    json list = json::array();
    // `c` is a copy, so filling in the default name and artifacts leaves the fixture row
    // unchanged.
    for (json c : row["components"]) {
      if (!c.contains("name")) c["name"] = c["id"];
      if (!c.contains("artifacts")) c["artifacts"] = json::array();
      list.push_back(c);
    }
    const Manifest m = testing::parse_or_fail(testing::manifest_text(dump_json(list)));
    EXPECT_EQ(manifest::resolve_selection(m, row["wanted"].get<Ids>()), testing::engine_expects(row, "order").get<Ids>());
  }
}

TEST(ResolveSelection, FollowsAtMost32LinksBelowAStart) {
  std::vector<std::string> list;
  // Builds the chain c0 → c1 → … → c34, where c34 requires c35.
  for (int i = 0; i <= 34; ++i) {
    list.push_back(component("c" + std::to_string(i),
                             R"(,"requires":["c)" + std::to_string(i + 1) + R"("])"));
  }
  const Manifest m = testing::parse_or_fail(testing::manifest_text(components(list)));
  const Ids order = manifest::resolve_selection(m, {"c0"});
  // The 33 entries are c0 plus the 32 links below it.
  ASSERT_EQ(order.size(), 33u);  // c0 .. c32
  EXPECT_EQ(order.front(), "c32");  // the deepest goes first
  EXPECT_EQ(order.back(), "c0");
  // Wanting c33 directly starts a new count.
  EXPECT_EQ(manifest::resolve_selection(m, {"c0", "c33"}).size(), 35u);
}

TEST(CoreSet, BackgroundComponentsRequiredByTheCoreJoinIt) {
  const Manifest m = testing::parse_or_fail(testing::manifest_text(components({
      component("app", R"(,"requires":["models","ghost"])"),
      component("models", R"(,"background":true,"requires":["weights"])"),
      component("weights", R"(,"background":true)"),
      component("studio", R"(,"background":true)"),
  })));
  // studio is background and nothing in the core requires it, so it stays out; ghost is required
  // by app, so it is counted although no component declares it.
  Ids core = manifest::core_set(m, {"app", "models", "weights", "studio"});
  std::sort(core.begin(), core.end());
  EXPECT_EQ(core, (Ids{"app", "ghost", "models", "weights"}));
}

}  // namespace selection_test
}  // namespace veltrane::installer
