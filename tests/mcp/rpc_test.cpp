// The message layer: reply rules, the request envelope, the reply table and
// the reading of tool listings.
#include "veltrane/mcp/rpc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veltrane/mcp/client.hpp"
#include "veltrane/mcp/tool_decl.hpp"

namespace veltrane::mcp {
namespace {
using namespace std::chrono_literals;

// The rows fix these rules: a message with neither result nor error, or one that is not an object,
// gives null; an error wins over a result; a code that is not an integer or does not fit int64
// becomes 0; a missing or non-text message becomes "unknown error".
TEST(RpcTakeResult, ResultsAndErrors) {
  const struct {
    const char* message;
    const char* result;  // nullptr: an error is expected
    const char* error;
  } rows[] = {
      {R"({"id":1,"result":{"content":[]}})", R"({"content":[]})", nullptr},
      {R"({"id":1,"result":null})", "null", nullptr},
      {R"({"id":1})", "null", nullptr},
      {R"([1,2])", "null", nullptr},
      {R"({"id":1,"error":{"code":-32601,"message":"Method not found"}})", nullptr,
       "mcp_rpc_error:-32601: Method not found"},
      {R"({"id":1,"error":null})", nullptr, "mcp_rpc_error:0: unknown error"},
      {R"({"id":1,"error":{"code":"x","message":5}})", nullptr, "mcp_rpc_error:0: unknown error"},
      {R"({"id":1,"error":{"code":1.5,"message":"half"}})", nullptr, "mcp_rpc_error:0: half"},
      {R"({"id":1,"error":{"code":18446744073709551615,"message":"big"}})", nullptr, "mcp_rpc_error:0: big"},
      {R"({"id":1,"error":{"code":-9223372036854775808}})", nullptr,
       "mcp_rpc_error:-9223372036854775808: unknown error"},
      {R"({"id":1,"error":"text"})", nullptr, "mcp_rpc_error:0: unknown error"},
      {R"({"id":1,"result":{"a":1},"error":{"code":7,"message":"both"}})", nullptr, "mcp_rpc_error:7: both"},
  };
  // Each row is checked by comparing dumped text, so the key order and null handling must match
  // exactly.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    auto r = rpc_take_result(json::parse(row.message));
    if (row.result) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(dump_json(*r), row.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.error);
    }
  }
}

TEST(RpcMessages, EnvelopeNotificationAndInitParams) {
  // The dumped envelope lists keys alphabetically, params included. A nullptr params is written as
  // an explicit null, not left out.
  EXPECT_EQ(dump_json(request_envelope(7, "tools/call", json{{"name", "x"}, {"arguments", json::object()}})),
            R"({"id":7,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"x"}})");
  EXPECT_EQ(dump_json(request_envelope(2, "tools/list", nullptr)),
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":null})");
  EXPECT_EQ(dump_json(notification("notifications/initialized")),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The client sends empty capabilities, a fixed client name, the version it is given, and the
  // protocol version 2025-06-18.
  EXPECT_EQ(dump_json(init_params("1.5.1")),
            R"({"capabilities":{},"clientInfo":{"name":"veltrane-runtime","version":"1.5.1"},)"
            R"("protocolVersion":"2025-06-18"})");
  // The counter starts at the given value; `take_id` hands out the current value and then
  // advances.
  IdCounter next{1};
  EXPECT_EQ(take_id(next), 1);
  EXPECT_EQ(take_id(next), 2);
}

// Only JSON integers within int64 count as ids. 2^63, the text "5", 5.0, null and a missing id all
// give nullopt.
TEST(RpcMessages, IntegerIds) {
  const struct {
    const char* message;
    std::optional<std::int64_t> id;
  } rows[] = {
      {R"({"id":5})", 5},
      {R"({"id":-3})", -3},
      {R"({"id":9223372036854775807})", INT64_MAX},
      {R"({"id":9223372036854775808})", std::nullopt},
      {R"({"id":"5"})", std::nullopt},
      {R"({"id":5.0})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(integer_id(json::parse(row.message)), row.id);
  }
}

TEST(PendingMapTest, DeliverCloseReplaceAndTimeOut) {
  auto pending = PendingMap::create();
  auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
  json got;

  // `insert` returns the slot that the caller waits on, while `deliver` routes a reply into it by
  // id.
  auto one = pending->insert(1);
  EXPECT_FALSE(pending->deliver(2, json{{"id", 2}}));  // nobody waits for 2
  EXPECT_TRUE(pending->deliver(1, json{{"id", 1}, {"result", 1}}));
  // Delivering removes the entry, so a second reply with the same id finds no waiter.
  EXPECT_FALSE(pending->deliver(1, json{{"id", 1}}));  // delivered once
  EXPECT_EQ(one->wait_until(soon(), got), ReplySlot::Outcome::Message);
  EXPECT_EQ(dump_json(got), R"({"id":1,"result":1})");

  auto old_slot = pending->insert(3);
  // A second insert with id 3 closes the first slot. The new one gets nothing and times out after
  // 20 ms, yet stays in the map until `remove`.
  auto new_slot = pending->insert(3);  // the old slot is closed
  EXPECT_EQ(old_slot->wait_until(soon(), got), ReplySlot::Outcome::Closed);
  EXPECT_EQ(new_slot->wait_until(std::chrono::steady_clock::now() + 20ms, got), ReplySlot::Outcome::TimedOut);
  EXPECT_TRUE(pending->remove(3));
  EXPECT_FALSE(pending->remove(3));

  auto a = pending->insert(4);
  auto b = pending->insert(5);
  // `close_all` on another thread wakes both waiters with Closed, marks the map closed and empties
  // it.
  std::thread reader([&] { pending->close_all(); });
  EXPECT_EQ(a->wait_until(soon(), got), ReplySlot::Outcome::Closed);
  EXPECT_EQ(b->wait_until(soon(), got), ReplySlot::Outcome::Closed);
  reader.join();
  EXPECT_TRUE(pending->closed());
  EXPECT_EQ(pending->size(), 0u);
}

// A waiter that first checks without sleeping ends the same way as one that
// sleeps at once, whichever side comes first and however the spin compares
// with the deadline.
TEST(ReplySlotTest, SpinningWaitEndsLikeASleepingOne) {
  enum class Action { SendBefore, SendDuring, CloseDuring, Nothing };
  struct Row {
    const char* name;
    Action action;
    std::chrono::milliseconds spin;
    std::chrono::milliseconds deadline;
    ReplySlot::Outcome outcome;
  };
  const Row rows[] = {
      {"sent before the wait", Action::SendBefore, 2ms, 5000ms, ReplySlot::Outcome::Message},
      {"sent while spinning", Action::SendDuring, 50ms, 5000ms, ReplySlot::Outcome::Message},
      {"sent after the spin", Action::SendDuring, 0ms, 5000ms, ReplySlot::Outcome::Message},
      {"closed while spinning", Action::CloseDuring, 50ms, 5000ms, ReplySlot::Outcome::Closed},
      {"deadline inside the spin", Action::Nothing, 5000ms, 20ms, ReplySlot::Outcome::TimedOut},
      {"deadline after the spin", Action::Nothing, 2ms, 20ms, ReplySlot::Outcome::TimedOut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReplySlot slot;
    // A reply already in the slot must be returned before any spinning or sleeping.
    if (row.action == Action::SendBefore) slot.send(json{{"result", 1}});
    std::thread other([&] {
      if (row.action == Action::SendDuring) {
        std::this_thread::sleep_for(5ms);
        slot.send(json{{"result", 2}});
      } else if (row.action == Action::CloseDuring) {
        std::this_thread::sleep_for(5ms);
        slot.close();
      }
    });
    json got;
    const auto start = std::chrono::steady_clock::now();
    // The third argument sets how long the waiter checks without sleeping before it falls back to
    // sleeping until the deadline.
    EXPECT_EQ(slot.wait_until(start + row.deadline, got, row.spin), row.outcome);
    other.join();
    if (row.outcome == ReplySlot::Outcome::Message) {
      EXPECT_TRUE(got.contains("result"));
    }
    // A spin longer than the deadline never holds the waiter past it by the
    // spin's length.
    if (row.outcome == ReplySlot::Outcome::TimedOut) {
      // 4 s is far below the 5000 ms spin, so passing shows that the spin stops at the deadline.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    }
  }
}

TEST(ToolsPage, ParsesToolsAndCursor) {
  const struct {
    const char* result;
    const char* tools;  // the appended tools as the page receives them
    std::optional<std::string> cursor;
  } rows[] = {
      {R"({"tools":[{"name":"a","description":"A","inputSchema":{"type":"object","required":["x"],"properties":{}}}]})",
       R"([{"name":"a","description":"A","input_schema":{"properties":{},"required":["x"],"type":"object"}}])",
       std::nullopt},
      // no schema: {"type":"object"}; no description: ""; annotations kept, null included
      {R"({"tools":[{"name":"b","annotations":{"title":"B"}},{"name":"c","annotations":null}],"nextCursor":"n2"})",
       R"([{"name":"b","description":"","input_schema":{"type":"object"},"annotations":{"title":"B"}},)"
       R"({"name":"c","description":"","input_schema":{"type":"object"},"annotations":null}])",
       "n2"},
      // a schema of null is kept; a non-text description is empty
      {R"({"tools":[{"name":"d","description":7,"inputSchema":null}]})",
       R"([{"name":"d","description":"","input_schema":null}])", std::nullopt},
      // tools without a text name are dropped
      {R"({"tools":[{"description":"x"},{"name":5},"e",{"name":"f"}],"nextCursor":5})",
       R"([{"name":"f","description":"","input_schema":{"type":"object"}}])", std::nullopt},
      {R"({"tools":{"name":"g"},"nextCursor":"n"})", "[]", "n"},
      {R"({})", "[]", std::nullopt},
      {R"(null)", "[]", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.result);
    std::vector<ToolDecl> tools;
    // Only a text `nextCursor` is returned. Tools lacking a text name are dropped, and a non-array
    // `tools` adds nothing.
    EXPECT_EQ(parse_tools_page(json::parse(row.result), tools), row.cursor);
    // Each tool is written as name, description, input_schema and then annotations if present,
    // while the schema's own keys come out sorted.
    EXPECT_EQ(dump_json(to_json(tools)), row.tools);
  }
}

TEST(ToolsPage, AppendsToTheListBeingFilled) {
  std::vector<ToolDecl> tools;
  // Each page appends to the same vector, so following cursors collects every page into one list.
  parse_tools_page(json::parse(R"({"tools":[{"name":"one"}],"nextCursor":"c1"})"), tools);
  parse_tools_page(json::parse(R"({"tools":[{"name":"two"}]})"), tools);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "one");
  EXPECT_EQ(tools[1].name, "two");
}

}  // namespace
}  // namespace veltrane::mcp
