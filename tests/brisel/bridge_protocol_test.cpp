#include "bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace brisel::protocol {
namespace {

// Calls as the page's script writes them (after the key), and what is read
// from them.
TEST(BridgeProtocol, ParseCall) {
  auto call = parse_call(R"({"cmd":"rt_x","args":{"a":1,"onDelta":{"__brisel_channel__":7},)"
                         R"("fake":{"__brisel_channel__":"7"},"two":{"__brisel_channel__":1,"x":2}}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "rt_x");
  EXPECT_EQ(call->args["a"], 1);
  // Only a marker object holding exactly an unsigned id is a channel.
  ASSERT_EQ(call->channels.size(), 1u);
  EXPECT_EQ(call->channels[0].first, "onDelta");
  EXPECT_EQ(call->channels[0].second, 7u);

  auto no_args = parse_call(R"({"cmd":"c"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, json::object());
  auto null_args = parse_call(R"({"cmd":"c","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args->args, json::object());

  static const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "malformed command call"},
      {"not json", "malformed command call"},
      {"[1,2]", "malformed command call"},
      {R"({"args":{}})", "malformed command call"},
      {R"({"cmd":1})", "malformed command call"},
      {R"({"cmd":"c"} x)", "malformed command call"},
      {R"({"cmd":"c","args":[1]})", "the command's arguments must be a JSON object"},
      {R"({"cmd":"c","args":"x"})", "the command's arguments must be a JSON object"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.text);
    auto r = parse_call(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.error);
  }
}

// A message nested past the limit is refused before it becomes a value,
// whatever it holds after; so is one past the size limit.
TEST(BridgeProtocol, DeepOrHugeCallsAreRefusedUnread) {
  const std::string deep = R"({"cmd":"echo","args":{"value":)" + std::string(50000, '[') +
                           std::string(50000, ']') + "}}";
  auto r = parse_call(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON nested deeper than 128 levels");
  // Exactly at the limit is fine: the call object and its args are two levels.
  const std::string at_limit =
      R"({"cmd":"echo","args":{"value":)" + std::string(126, '[') + std::string(126, ']') + "}}";
  EXPECT_TRUE(parse_call(at_limit));

  std::string huge = R"({"cmd":"echo","args":{"value":")";
  huge.append(kMaxMessageBytes, 'A');
  huge += "\"}}";
  r = parse_call(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the command call is larger than 64 MiB");
  // What our pages really send (a 16 MB file as Base64 in its wrapper) passes.
  std::string big = R"({"cmd":"push","args":{"msg":")";
  big.append(22 * 1024 * 1024, 'A');
  big += "\"}}";
  EXPECT_TRUE(parse_call(big));
}

// The page key: one per page load, checked before the rest of a message.
TEST(BridgeProtocol, PageKeyIsRenewedPerLoadAndCheckedFirst) {
  PageKey key;
  EXPECT_FALSE(key.opens(""));
  EXPECT_FALSE(key.opens(std::string(kPageKeyLength, '0') + "{}"));
  const std::string first = key.renew();
  EXPECT_EQ(first.size(), kPageKeyLength);
  EXPECT_TRUE(key.opens(first + R"({"cmd":"c"})"));
  EXPECT_TRUE(key.opens(first));
  EXPECT_FALSE(key.opens(first.substr(0, kPageKeyLength - 1)));
  std::string wrong = first;
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  EXPECT_FALSE(key.opens(wrong + R"({"cmd":"c"})"));
  // A keyless 50 MB message is refused on its first bytes; what follows is
  // never read (here it is not even JSON).
  std::string keyless(50 * 1024 * 1024, '[');
  EXPECT_FALSE(key.opens(keyless));

  // A new page load voids the key of the one before.
  const std::string second = key.renew();
  EXPECT_NE(first, second);
  EXPECT_FALSE(key.opens(first + R"({"cmd":"c"})"));
  EXPECT_TRUE(key.opens(second + R"({"cmd":"c"})"));
}

// Writing never recurses without a bound: a value past the limit becomes a
// failed answer, or an item that is not sent.
TEST(BridgeProtocol, DeepValuesAreNotWritten) {
  json deep = json::array();
  for (int i = 0; i < 50000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(nesting_exceeds(deep, 128));
  EXPECT_EQ(answer_text(true, deep, {{1, 2}}),
            R"({"ok":false,"v":"JSON nested deeper than 128 levels","ch":{"1":2}})");
  EXPECT_FALSE(channel_item(1, 1, deep));
  EXPECT_FALSE(event_item("e", deep));

  json at_limit = json::array();
  for (int i = 1; i < 128; ++i) at_limit = json::array({std::move(at_limit)});
  EXPECT_FALSE(nesting_exceeds(at_limit, 128));
  EXPECT_TRUE(nesting_exceeds(json::array({at_limit}), 128));
  EXPECT_EQ(answer_text(true, at_limit, {}).substr(0, 20), R"({"ok":true,"v":[[[[[)");
  EXPECT_TRUE(channel_item(1, 1, at_limit));
  EXPECT_FALSE(nesting_exceeds(json(1), 0));
  EXPECT_TRUE(nesting_exceeds(json::object(), 0));
}

// The content rules that hold the top frame on our origin.
TEST(BridgeProtocol, TopFrameRules) {
  auto rules = json::parse(top_frame_rules("brisel"));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
  EXPECT_EQ(rules[0]["trigger"]["load-context"], json::array({"top-frame"}));
  EXPECT_EQ(rules[0]["trigger"]["resource-type"], json::array({"document"}));
  EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^brisel://localhost/");
  EXPECT_EQ(rules[1]["trigger"]["load-context"], json::array({"top-frame"}));
  // Pattern characters in a scheme name are taken literally.
  EXPECT_EQ(json::parse(top_frame_rules("my.app+x"))[1]["trigger"]["url-filter"], "^my\\.app\\+x://localhost/");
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
  EXPECT_EQ(event_item("a\"b", 1), R"({"t":"e","n":"a\"b","p":1})");
  EXPECT_EQ(batch_text({}), "[]");
  EXPECT_EQ(batch_text({"1", "{}", "\"x\""}), R"([1,{},"x"])");
  // Invalid UTF-8 from a body never breaks the text.
  EXPECT_EQ(event_item("e", json(std::string("a\xff"))), "{\"t\":\"e\",\"n\":\"e\",\"p\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(answer_text(true, json::array({1, "x"}), {}), R"({"ok":true,"v":[1,"x"],"ch":{}})");
}

// A batch is split into its mark and numbered calls without reading the
// calls; anything else about its shape refuses it whole.
TEST(BridgeProtocol, BatchesAreSplitIntoNumberedCalls) {
  auto batch = parse_batch("\nm0z9\n1:{\"cmd\":\"a\"}\n20:not json\n3:");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->mark, "m0z9");
  ASSERT_EQ(batch->calls.size(), 3u);
  EXPECT_EQ(batch->calls[0].id, "1");
  EXPECT_EQ(batch->calls[0].text, "{\"cmd\":\"a\"}");
  // A call's own faults are its own answer's business.
  EXPECT_EQ(batch->calls[1].id, "20");
  EXPECT_EQ(batch->calls[1].text, "not json");
  EXPECT_EQ(batch->calls[2].text, "");
  EXPECT_TRUE(is_batch("\n"));
  EXPECT_FALSE(is_batch("{\"cmd\":\"a\"}"));
  EXPECT_FALSE(is_batch(""));

  for (const char* bad : {"", "{\"cmd\":\"a\"}", "\n", "\nm", "\n\n1:{}", "\nM\n1:{}", "\nm-\n1:{}",
                          "\nm\n:{}", "\nm\n01:{}", "\nm\n1x:{}", "\nm\n1{}", "\nm\n1:{}\n",
                          "\nm\n1234567890123456:{}", "\n123456789012345678901234567890123\n1:{}"}) {
    SCOPED_TRACE(bad);
    auto r = parse_batch(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "malformed command call");
  }
  EXPECT_TRUE(parse_batch("\n12345678901234567890123456789012\n123456789012345:{}"));

  EXPECT_EQ(answer_item("m1", "42", answer_text(false, json("no"), {})),
            R"({"t":"a","b":"m1","i":42,"a":{"ok":false,"v":"no","ch":{}}})");
}

// Pushed items go to the page in order; a batch ends after an answer that
// something else follows, so the page reacts to the answer (say, starts
// listening) before it reads the event pushed after it.
TEST(BridgeProtocol, DeliveryBatchesEndAfterAnAnswerThatSomethingElseFollows) {
  const std::string a1 = answer_item("m", "1", answer_text(true, json(1), {}));
  const std::string a2 = answer_item("m", "2", answer_text(true, json(true), {}));
  const std::string e = *event_item("probe://worker", json{{"value", "hello"}});
  const std::string c = *channel_item(1, 1, json(0));
  const auto joined = [](std::initializer_list<std::string> items) { return batch_text(items); };
  const struct {
    std::vector<std::string> items;
    std::vector<std::string> batches;
  } rows[] = {
      {{}, {}},
      {{e, c}, {joined({e, c})}},
      {{a1, a2}, {joined({a1, a2})}},
      {{a1, a2, e}, {joined({a1, a2}), joined({e})}},
      {{c, a1, e, a2}, {joined({c, a1}), joined({e, a2})}},
      {{e, a1, a2, c, e}, {joined({e, a1, a2}), joined({c, e})}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(batch_text(row.items));
    EXPECT_EQ(delivery_batches(row.items), row.batches);
  }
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

// With a development address, exactly its origin (scheme, host and port) is
// our own, and the custom scheme's is not.
TEST(BridgeProtocol, DevelopmentOrigin) {
  auto origin = own_origin("brisel", std::string("http://localhost:1420/"));
  ASSERT_TRUE(origin) << origin.error();
  EXPECT_EQ(origin->text, "http://localhost:1420");
  static const struct {
    const char* uri;
    bool own;
  } rows[] = {
      {"http://localhost:1420/index.html", true},
      {"http://localhost:1420/", true},
      {"http://localhost:1420", true},
      {"http://localhost:1420?x=1", true},
      {"http://localhost:1420#top", true},
      {"http://localhost:1421/index.html", false},    // same host, another port
      {"http://localhost:14200/index.html", false},
      {"http://localhost:142/index.html", false},
      {"http://localhost/index.html", false},         // the default port is another
      {"http://localhost:1420.evil/index.html", false},
      {"http://localhost.evil:1420/index.html", false},
      {"http://user@localhost:1420/index.html", false},
      {"http://user:pw@localhost:1420/index.html", false},
      {"http://localhost:1420@evil.test/index.html", false},
      {"http://127.0.0.1:1420/index.html", false},    // another host name is another origin
      {"http://[::1]:1420/index.html", false},
      {"https://localhost:1420/index.html", false},   // another scheme
      {"ws://localhost:1420/", false},
      {"brisel://localhost/index.html", false},       // the custom scheme is not ours then
      {"blob:http://localhost:1420/x", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(is_own_origin(row.uri, *origin), row.own);
  }
  // Without an address, the custom scheme's origin as before.
  auto plain = own_origin("brisel", std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "brisel://localhost");
  EXPECT_TRUE(is_own_origin("brisel://localhost/index.html", *plain));
  EXPECT_FALSE(is_own_origin("http://localhost:1420/index.html", *plain));
  EXPECT_FALSE(own_origin("", std::nullopt));
}

TEST(BridgeProtocol, DevelopmentOriginIsNormalised) {
  static const struct {
    const char* url;
    const char* origin;
  } rows[] = {
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://LocalHost:1420/app/", "http://localhost:1420"},
      {"http://localhost:80/", "http://localhost"},     // WebKit drops a default port
      {"https://localhost:443/x", "https://localhost"},
      {"https://localhost:80/", "https://localhost:80"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      {"http://localhost", "http://localhost"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto origin = dev_origin(row.url);
    ASSERT_TRUE(origin) << origin.error();
    EXPECT_EQ(origin->text, row.origin);
  }
  // Only an http or https address without user information.
  for (const char* bad : {"", "localhost:1420", "ftp://localhost/", "http://user@localhost:1420/",
                          "http://localhost:0/", "http://localhost:99999/", "http:///x", "brisel://localhost/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(dev_origin(bad));
  }
  // Upper-case addresses as WebKit never reports them are refused, not let in.
  auto origin = dev_origin("http://localhost:1420/");
  ASSERT_TRUE(origin);
  EXPECT_FALSE(is_own_origin("HTTP://LOCALHOST:1420/", *origin));
}

TEST(BridgeProtocol, OwnPageUrl) {
  EXPECT_EQ(own_page_url("brisel", std::nullopt, "index.html"), "brisel://localhost/index.html");
  EXPECT_EQ(own_page_url("brisel", std::nullopt, "/index.html"), "brisel://localhost/index.html");
  EXPECT_EQ(own_page_url("brisel", std::string("http://localhost:1420/"), "index.html"),
            "http://localhost:1420/index.html");
  EXPECT_EQ(own_page_url("brisel", std::string("http://localhost:1420"), "index.html"),
            "http://localhost:1420/index.html");
  EXPECT_EQ(own_page_url("brisel", std::string("http://localhost:1420/app"), "/a/b.html?x=1"),
            "http://localhost:1420/app/a/b.html?x=1");
  EXPECT_EQ(own_page_url("brisel", std::string("http://localhost:1420/?v=1#f"), "index.html"),
            "http://localhost:1420/index.html");
}

TEST(BridgeProtocol, TopFrameRulesForADevelopmentOrigin) {
  auto origin = dev_origin("http://127.0.0.1:1420/");
  ASSERT_TRUE(origin);
  auto rules = json::parse(top_frame_rules(*origin));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  // The port is part of the pattern, and the authority ends with it.
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^http://127\\.0\\.0\\.1:1420/");
  EXPECT_EQ(json::parse(top_frame_rules(*dev_origin("http://[::1]:9/")))[1]["trigger"]["url-filter"],
            "^http://\\[::1\\]:9/");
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
