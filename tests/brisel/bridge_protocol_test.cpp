#include "bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace brisel::protocol {
namespace {

// Calls as the page's script writes them, and what is read from them.
TEST(BridgeProtocol, ParseCall) {
  auto call = parse_call(R"({"key":"k1","cmd":"rt_x","args":{"a":1,"onDelta":{"__brisel_channel__":7},)"
                         R"("fake":{"__brisel_channel__":"7"},"two":{"__brisel_channel__":1,"x":2}}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->key, "k1");
  EXPECT_EQ(call->cmd, "rt_x");
  EXPECT_EQ(call->args["a"], 1);
  // Only a marker object holding exactly an unsigned id is a channel.
  ASSERT_EQ(call->channels.size(), 1u);
  EXPECT_EQ(call->channels[0].first, "onDelta");
  EXPECT_EQ(call->channels[0].second, 7u);

  auto no_args = parse_call(R"({"key":"k","cmd":"c"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::object());
  auto null_args = parse_call(R"({"key":"k","cmd":"c","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args->args, json::object());

  static const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "malformed command call"},
      {"not json", "malformed command call"},
      {"[1,2]", "malformed command call"},
      {R"({"cmd":"c"})", "malformed command call"},
      {R"({"key":1,"cmd":"c"})", "malformed command call"},
      {R"({"key":"k"})", "malformed command call"},
      {R"({"key":"k","cmd":"c","args":[1]})", "the command's arguments must be a JSON object"},
      {R"({"key":"k","cmd":"c","args":"x"})", "the command's arguments must be a JSON object"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.text);
    auto r = parse_call(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
  }
}

TEST(BridgeProtocol, AnswerAndItemsAreJsonData) {
  // Values keep their key order as built.
  EXPECT_EQ(answer_text(true, json{{"b", 1}, {"a", "x"}}, {{3, 10}}),
            R"({"ok":true,"v":{"b":1,"a":"x"},"ch":{"3":10}})");
  // An error travels as a plain string; text that looks like script stays data.
  EXPECT_EQ(answer_text(false, json("</script><script>alert(1)"), {}),
            R"x({"ok":false,"v":"</script><script>alert(1)","ch":{}})x");
  EXPECT_EQ(channel_item(2, 5, json{{"d", "\u2028"}}), "{\"t\":\"c\",\"id\":2,\"s\":5,\"p\":{\"d\":\"\u2028\"}}");
  EXPECT_EQ(event_item("rt://host", nullptr), R"({"t":"e","n":"rt://host","p":null})");
  EXPECT_EQ(batch_text({}), "[]");
  EXPECT_EQ(batch_text({"1", "{}", "\"x\""}), R"([1,{},"x"])");
  // Invalid UTF-8 from a body never breaks the text.
  EXPECT_EQ(event_item("e", json(std::string("a\xff"))), "{\"t\":\"e\",\"n\":\"e\",\"p\":\"a\xef\xbf\xbd\"}");
}

// Which pages are our own origin.
TEST(BridgeProtocol, OwnOrigin) {
  static const struct {
    const char* uri;
    bool own;
  } rows[] = {
      {"brisel://localhost/index.html", true},
      {"brisel://localhost/", true},
      {"brisel://localhost", true},
      {"brisel://localhost?x=1", true},
      {"brisel://localhost#top", true},
      {"brisel://localhost.evil/index.html", false},
      {"brisel://localhost:8080/index.html", false},
      {"brisel://user@localhost/index.html", false},
      {"brisel://other/index.html", false},
      {"BRISEL://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:8088/", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(is_own_origin(row.uri, "brisel"), row.own);
  }
  EXPECT_FALSE(is_own_origin("brisel://localhost/", ""));
}

TEST(BridgeProtocol, OriginOfKeepsNoPathQueryOrPassword) {
  EXPECT_EQ(origin_of("http://127.0.0.1:8088/v1/x?token=secret"), "http://127.0.0.1:8088");
  EXPECT_EQ(origin_of("https://user:pw@example.test/a"), "https://example.test");
  EXPECT_EQ(origin_of("data:text/html,<b>secret</b>"), "data:");
  EXPECT_EQ(origin_of("about:blank"), "about:");
}

TEST(BridgeProtocol, RunKeys) {
  std::string a = make_run_key();
  std::string b = make_run_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(keys_equal(a, a));
  EXPECT_FALSE(keys_equal(a, b));
  EXPECT_FALSE(keys_equal(a, a.substr(0, 31)));
  EXPECT_FALSE(keys_equal("", "x"));
  EXPECT_TRUE(keys_equal("", ""));
}

}  // namespace
}  // namespace brisel::protocol
