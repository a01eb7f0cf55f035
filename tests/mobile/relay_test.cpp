// What the relay tells a phone whose command the desk page's queue turned
// away.
#include "mobile/relay.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace veltrane::runtime::mobile;
using veltrane::ordered_json;

// Builds the event the relay gets for a phone's command: a fixed device id, the given kind, and
// the message text parsed as JSON. Parsing with exceptions off means text that is not JSON gives a
// discarded value instead of throwing.
ordered_json event_for(const std::string& kind, const std::string& message_text) {
  ordered_json event = ordered_json::object();
  event["device_id"] = "phone";
  event["kind"] = kind;
  auto parsed = ordered_json::parse(message_text, nullptr, false);
  // Text that does not parse becomes a null payload, as in the "hello" row, and desk_busy_text
  // must still answer with the kind and no request_id.
  event["payload"] = parsed.is_discarded() ? ordered_json(nullptr) : parsed;
  return event;
}

// Each row pairs a command with the exact text desk_busy_text must give. The expected texts list
// keys in alphabetical order, and carry request_id only when the payload's top-level request_id is
// a string of at most kMaxEchoedRequestId bytes.
TEST(Relay, DeskBusyText) {
  // These two ids straddle the bound: exactly kMaxEchoedRequestId bytes is echoed, and one byte
  // more is left out.
  const std::string at_limit(kMaxEchoedRequestId, 'r');
  const std::string over_limit(kMaxEchoedRequestId + 1, 'r');
  const struct {
    const char* name;
    std::string kind;
    std::string message;
    std::string text;
  } rows[] = {
      {"a content request: its id comes back", "library.list", R"({"type":"library.list","request_id":"content-7"})",
       R"({"kind":"library.list","reason":"desk_busy","request_id":"content-7","type":"error"})"},
      {"no id", "jobs.read", R"({"type":"jobs.read"})", R"({"kind":"jobs.read","reason":"desk_busy","type":"error"})"},
      {"an id that is not a string", "x", R"({"type":"x","request_id":7})",
       R"({"kind":"x","reason":"desk_busy","type":"error"})"},
      {"an id of the longest length echoed", "x", R"({"type":"x","request_id":")" + at_limit + R"("})",
       R"({"kind":"x","reason":"desk_busy","request_id":")" + at_limit + R"(","type":"error"})"},
      {"an id one byte longer", "x", R"({"type":"x","request_id":")" + over_limit + R"("})",
       R"({"kind":"x","reason":"desk_busy","type":"error"})"},
      {"an id nested deeper is not looked for", "x", R"({"type":"x","body":{"request_id":"inner"}})",
       R"({"kind":"x","reason":"desk_busy","type":"error"})"},
      {"a text that is not JSON", "", "hello", R"({"kind":"","reason":"desk_busy","type":"error"})"},
      {"an array", "", R"(["request_id"])", R"({"kind":"","reason":"desk_busy","type":"error"})"},
      {"a kind with quotes is escaped", "a\"b", R"({"type":"a\"b"})",
       R"({"kind":"a\"b","reason":"desk_busy","type":"error"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(desk_busy_text(event_for(row.kind, row.message)), row.text);
  }
}

// Draws 1000 sources. set::insert returns false as its second value on a repeat, so any duplicate
// among them fails the test.
TEST(Relay, EverySessionHasASourceOfItsOwn) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(next_relay_source()).second);
}

}  // namespace
