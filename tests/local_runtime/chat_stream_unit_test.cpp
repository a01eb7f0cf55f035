// The chat commands' pure parts: the request body, the reading of a buffered
// reply, the merging of tool-call fragments, and the stream parser, which
// must give the same deltas and the same result however the stream is cut.
#include "local_runtime/chat_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_runtime/chat_result.hpp"
#include "veltrane/common/json.hpp"

using veltrane::dump_json;
using veltrane::json;
using namespace veltrane::local_runtime;

namespace {

// ---------------------------------------------------------------------------
// The request body

TEST(OpenAiBody, MembersInKeyOrderAndOnlyWhenGiven) {
  // The message's own members are written out of order on purpose: every expected body lists each
  // object's keys in sorted order, nested ones included, so new rows must be written the same way.
  const json messages = json::parse(R"([{"role":"user","content":"hi","z":1,"a":2}])");
  // Each body is built while the array is initialised, so a throw from openai_body would fail the
  // whole test instead of one row.
  const struct {
    const char* name;
    std::string body;
    const char* expected;
  } rows[] = {
      {"required only", dump_json(openai_body("m", messages, {}, {}, {}, {}, false)),
       R"({"messages":[{"a":2,"content":"hi","role":"user","z":1}],"model":"m","stream":false})"},
      {"tools and tool choice null are left out",
       dump_json(openai_body("m", json(nullptr), {}, {}, json(nullptr), json(nullptr), true)),
       R"({"messages":null,"model":"m","stream":true})"},
      {"every member", dump_json(openai_body("qwen", json("text"), 0.25, 64, json::parse(R"([{"type":"function"}])"),
                                             json("auto"), true)),
       R"({"max_tokens":64,"messages":"text","model":"qwen","stream":true,"temperature":0.25,)"
       R"("tool_choice":"auto","tools":[{"type":"function"}]})"},
  };
  // SCOPED_TRACE tags any failure with the row's name. A missing temperature or max_tokens, or a
  // tools or tool_choice of null, leaves that member out. The messages value goes in as given,
  // even when it is null or a plain string.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.body, row.expected);
  }
}

// ---------------------------------------------------------------------------
// Status texts

TEST(StatusWithReason, StandardPhraseNotTheServers) {
  // The phrase comes from the code's standard reason phrase, never from the server. A code with no
  // phrase, like 599, gives the bare number with no trailing space.
  const struct {
    long status;
    const char* expected;
  } rows[] = {{502, "502 Bad Gateway"},           {404, "404 Not Found"},
              {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"},
              {429, "429 Too Many Requests"},     {418, "418 I'm a teapot"},
              {401, "401 Unauthorized"},          {599, "599"}};
  for (const auto& row : rows) EXPECT_EQ(status_with_reason(row.status), row.expected);
}

// ---------------------------------------------------------------------------
// The buffered reply

TEST(BufferedChatResult, ErrorTable) {
  // Two hundred nested arrays is past the 128-level limit named in that row's expected error.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // A row's ok says whether buffered_chat_result returns a value. Status 201 still counts as an
  // answer. A depth failure beats status 200. Error rows show four sources of the text: a string
  // error member kept as JSON with its quotes, an object dumped compact with sorted keys, a null
  // error member giving "null", and no usable error member giving "fabric_http_" plus
  // status_with_reason.
  const struct {
    const char* name;
    long status;
    std::string body;
    bool ok;
    std::string expected;  // the answer as compact JSON, or the error text
  } rows[] = {
      {"a whole answer", 200,
       R"({"choices":[{"message":{"content":"Hi","role":"assistant"}}],"usage":{"prompt_tokens":7,"completion_tokens":2}})",
       true,
       R"({"text":"Hi","tokensIn":7,"tokensOut":2,"wireFormat":"openai-compat","toolCalls":null,)"
       R"("raw":{"choices":[{"message":{"content":"Hi","role":"assistant"}}],"usage":{"completion_tokens":2,"prompt_tokens":7}}})"},
      {"200 without choices", 200, R"({"id":"x"})", true,
       R"({"text":"","tokensIn":null,"tokensOut":null,"wireFormat":"openai-compat","toolCalls":null,"raw":{"id":"x"}})"},
      {"tool calls copied unchanged, content not a text", 201,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","zz":true}]}},{"message":{"content":"2nd"}}]})",
       true,
       R"({"text":"","tokensIn":null,"tokensOut":null,"wireFormat":"openai-compat","toolCalls":[{"id":"c1","zz":true}],)"
       R"("raw":{"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","zz":true}]}},{"message":{"content":"2nd"}}]}})"},
      {"counts that are not whole numbers of at least 0", 200,
       R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":5.0}})", true,
       R"({"text":"","tokensIn":null,"tokensOut":null,"wireFormat":"openai-compat","toolCalls":null,)"
       R"("raw":{"choices":[],"usage":{"completion_tokens":5.0,"prompt_tokens":-1}}})"},
      {"500 with a text error keeps its quotation marks", 500, R"({"error":"model not loaded"})", false,
       R"("model not loaded")"},
      {"an error object as compact JSON, keys sorted", 400, R"({"error":{"type":"bad","message":"no"}})", false,
       R"({"message":"no","type":"bad"})"},
      {"an error member of null", 500, R"({"error":null})", false, "null"},
      {"no error member: the status and its standard phrase", 502, R"({"detail":"upstream"})", false,
       "fabric_http_502 Bad Gateway"},
      {"a body that is not an object", 504, R"([1,2])", false, "fabric_http_504 Gateway Timeout"},
      {"a code without a phrase", 599, R"({})", false, "fabric_http_599"},
      {"nested past the depth limit, whatever the status", 200, deep, false,
       "fabric_bad_json: JSON nested deeper than 128 levels"},
  };
  // In the answer rows only the first choice is read: in the third row its null content gives ""
  // and its tool_calls are copied, while the second choice's "2nd" is ignored. A count of -1 or
  // 5.0 is not a whole number of at least zero, so it gives null. "raw" holds the parsed body.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = buffered_chat_result(row.status, row.body);
    // ASSERT stops the row when success differs, so the comparison below never calls error() on a
    // value or dereferences an error. On failure it prints the error text.
    ASSERT_EQ(result.has_value(), row.ok) << (result ? "" : result.error());
    // On success the result goes through to_json and dump_json. Its top-level members come out in
    // the fixed order text, tokensIn, tokensOut, wireFormat, toolCalls, raw, not sorted, while
    // objects inside raw are sorted.
    EXPECT_EQ(result ? dump_json(to_json(*result)) : result.error(), row.expected);
  }
}

// Text that is not JSON is an error at every status, so the bad-JSON check comes before any
// reading of the status.
TEST(BufferedChatResult, NotJsonIsBadJsonWhateverTheStatus) {
  for (long status : {200L, 503L, 404L}) {
    auto result = buffered_chat_result(status, "<html>busy</html>");
    ASSERT_FALSE(result);
    // rfind with position 0 only matches at the start, so this is a prefix test. The rest of the
    // message comes from the JSON reader and is not fixed here.
    EXPECT_EQ(result.error().rfind("fabric_bad_json: ", 0), 0u) << result.error();
  }
}

// ---------------------------------------------------------------------------
// Tool-call fragments

std::string merged(const std::vector<const char*>& arrays, std::size_t limit = 256) {
  // One accumulator is shared by every array in turn, as the fragments of one stream are. The
  // first failing merge ends the run with "error: " and its text. Otherwise the merged calls are
  // dumped, and they show null when no entry was ever made.
  ToolCallAccumulator acc;
  for (const char* a : arrays) {
    auto r = merge_tool_call_deltas(acc, json::parse(a), limit);
    if (!r) return "error: " + r.error();
  }
  return dump_json(tool_calls_json(acc));
}

// Entries sit at their index, not in arrival order. A name and arguments are joined by appending
// the text of each fragment. A string id replaces the earlier one, even when it is empty. The type
// is always written as "function". Values of the wrong kind are skipped without an error.
TEST(MergeToolCallDeltas, Table) {
  const struct {
    const char* name;
    std::vector<const char*> arrays;
    const char* expected;
  } rows[] = {
      {"nothing gives null", {}, "null"},
      {"an empty array gives null", {"[]"}, "null"},
      {"index 1 then 0: two entries in position order",
       {R"([{"index":1,"id":"b","function":{"name":"second"}}])", R"([{"index":0,"id":"a","function":{"name":"first"}}])"},
       R"([{"function":{"arguments":"","name":"first"},"id":"a","type":"function"},)"
       R"({"function":{"arguments":"","name":"second"},"id":"b","type":"function"}])"},
      {"a name in two fragments is joined, arguments in arrival order",
       {R"([{"index":0,"id":"c","type":"function","function":{"name":"get_","arguments":"{\"ci"}}])",
        R"([{"index":0,"function":{"name":"weather","arguments":"ty\":"}}])",
        R"([{"index":0,"function":{"arguments":"\"Oslo\"}"}}])"},
       R"([{"function":{"arguments":"{\"city\":\"Oslo\"}","name":"get_weather"},"id":"c","type":"function"}])"},
      {"a later empty id clears the id", {R"([{"index":0,"id":"x"}])", R"([{"index":0,"id":""}])"},
       R"([{"function":{"arguments":"","name":""},"id":"","type":"function"}])"},
      {"a missing, negative or fractional index is 0; a type is not read",
       {R"([{"function":{"name":"a"}},{"index":-3,"function":{"name":"b"}},{"index":0.5,"type":"x","function":{"name":"c"}}])"},
       R"([{"function":{"arguments":"","name":"abc"},"id":"","type":"function"}])"},
      {"a gap is filled with empty entries; values of other types are passed over",
       {R"([{"index":2,"id":7,"function":{"name":1,"arguments":{"a":1}}},"junk",{"index":1,"function":"f"}])"},
       R"([{"function":{"arguments":"","name":""},"id":"","type":"function"},)"
       R"({"function":{"arguments":"","name":""},"id":"","type":"function"},)"
       R"({"function":{"arguments":"","name":""},"id":"","type":"function"}])"},
      {"a fragment array that is not an array is passed over", {R"({"index":0})"}, "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh accumulator with the default limit of 256.
    EXPECT_EQ(merged(row.arrays), row.expected);
  }
}

// With a limit of 4, index 3 makes four entries, so the gap at 0 to 2 is filled. Index 4 is
// refused, so indexes run from 0 to the limit minus 1.
TEST(MergeToolCallDeltas, AnIndexPastTheLimitIsRefusedNotAllocated) {
  EXPECT_EQ(merged({R"([{"index":3}])"}, 4), R"([{"function":{"arguments":"","name":""},"id":"","type":"function"},)"
                                              R"({"function":{"arguments":"","name":""},"id":"","type":"function"},)"
                                              R"({"function":{"arguments":"","name":""},"id":"","type":"function"},)"
                                              R"({"function":{"arguments":"","name":""},"id":"","type":"function"}])");
  EXPECT_EQ(merged({R"([{"index":4}])"}, 4), "error: tool-call index 4 beyond the limit of 4");
  // The largest 64-bit value is refused under the default limit and printed in full in the
  // message.
  EXPECT_EQ(merged({R"([{"index":18446744073709551615}])"}),
            "error: tool-call index 18446744073709551615 beyond the limit of 256");
}

// ---------------------------------------------------------------------------
// The stream parser

struct Outcome {
  std::vector<std::string> deltas;
  std::string result;  // compact JSON, or "error: …"
  // Set only when feed reports Done; parse_pieces then stops feeding.
  bool done = false;
  // Equality over all three members lets a whole run be compared with a split run in one
  // ASSERT_EQ.
  bool operator==(const Outcome& o) const { return deltas == o.deltas && result == o.result && done == o.done; }
};

// Lets gtest print an Outcome as its deltas, result and done flag when an assertion fails, instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "deltas[";
  for (const auto& d : o.deltas) os << '"' << d << "\" ";
  return os << "] " << o.result << (o.done ? " (done)" : "");
}

// Feeds the pieces in order, as the body's chunks.
Outcome parse_pieces(const std::vector<std::string>& pieces, ChatLimits limits = {}) {
  // A fresh parser per call, so no state carries from one run to the next.
  ChatStreamParser parser(limits);
  Outcome out;
  for (const std::string& piece : pieces) {
    // The sink sees each content text in arrival order, as soon as feed reads its event.
    auto fed = parser.feed(piece, [&](const std::string& d) { out.deltas.push_back(d); });
    // On an error the parser's result is never read. The outcome keeps the deltas given before the
    // failure and the error text, which is how the limit tests see one delta then the error.
    if (!fed) {
      out.result = "error: " + fed.error();
      return out;
    }
    // The remaining pieces are never fed after Done, so bytes after the marker cannot count.
    if (*fed == ChatStreamParser::State::Done) {
      out.done = true;
      break;
    }
  }
  // The result is read after the last piece whether or not Done came. This is how a stream that
  // ends without the marker still gives its text.
  out.result = dump_json(to_json(parser.result()));
  return out;
}

// The whole stream as a single chunk; the baseline that every split must match.
Outcome parse_whole(const std::string& stream, ChatLimits limits = {}) { return parse_pieces({stream}, limits); }

// A recorded stream with the hard parts: a role-only delta, multi-byte
// characters, an empty content, a comment, an event name, a payload that is
// not JSON, tool-call fragments out of order, reasoning text that is not
// read, usage in two events (the later counts win), then the done marker
// and bytes after it.
const std::string kRecorded =
    ": keep-alive comment\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Gr\xc3\xbc\xc3\x9f\"}}]}\n\n"
    "event: message\nid: 3\ndata:{\"choices\":[{\"delta\":{\"content\":\" \xe6\x97\xa5\xe6\x9c\xac\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n"
    "data: not json at all\n\n"
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hmm\",\"content\":\" \xf0\x9f\x98\x80!\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":"
    "{\"name\":\"lookup\",\"arguments\":\"{\\\"q\\\":\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"type\":\"function\","
    "\"function\":{\"name\":\"get_\",\"arguments\":\"{}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"\\\"x\\\"}\"}},"
    "{\"index\":0,\"function\":{\"name\":\"time\"}}]}}],\"usage\":{\"prompt_tokens\":1}}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":4}}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\n\n";

// The text is the three non-empty contents joined. The counts 11 and 4 come from the last usage
// event, which overwrites the earlier prompt_tokens of 1. Tool calls are ordered by index: at 0,
// "get_" plus "time" with arguments "{}"; at 1, lookup with its two argument fragments joined. A
// streamed result has raw null, and "after done" is absent.
const char* const kRecordedResult =
    "{\"text\":\"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80!\",\"tokensIn\":11,\"tokensOut\":4,"
    "\"wireFormat\":\"openai-stream\",\"toolCalls\":["
    "{\"function\":{\"arguments\":\"{}\",\"name\":\"get_time\"},\"id\":\"call_a\",\"type\":\"function\"},"
    "{\"function\":{\"arguments\":\"{\\\"q\\\":\\\"x\\\"}\",\"name\":\"lookup\"},\"id\":\"call_b\",\"type\":\"function\"}],"
    "\"raw\":null}";

// The role-only delta, the empty content, the comment line and the payload that is not JSON give
// no delta. Reasoning text is not passed on.
const std::vector<std::string> kRecordedDeltas = {"Gr\xc3\xbc\xc3\x9f", " \xe6\x97\xa5\xe6\x9c\xac",
                                                  " \xf0\x9f\x98\x80!"};

TEST(ChatStreamParser, RecordedStreamWhole) {
  const Outcome o = parse_whole(kRecorded);
  EXPECT_EQ(o.deltas, kRecordedDeltas);
  EXPECT_EQ(o.result, kRecordedResult);
  EXPECT_TRUE(o.done);
}

// Puts a CR before each LF, so a blank line "\n\n" becomes "\r\n\r\n". The recorded payloads hold
// no raw LF, so only line ends change.
std::string with_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The same stream split at every byte boundary, and cut into pieces of
// every size, gives the same deltas and the same result; with LF and CR LF
// line ends alike.
TEST(ChatStreamParser, SameResultAtEverySplit) {
  // Both line-end forms must give the LF stream's exact result and deltas.
  for (const std::string& stream : {kRecorded, with_crlf(kRecorded)}) {
    const Outcome whole = parse_whole(stream);
    EXPECT_EQ(whole.result, kRecordedResult);
    EXPECT_EQ(whole.deltas, kRecordedDeltas);
    // The split point runs up to and including the stream's size, so an empty first or last piece
    // is fed too, and feed must accept an empty chunk.
    for (std::size_t at = 0; at <= stream.size(); ++at) {
      const Outcome two = parse_pieces({stream.substr(0, at), stream.substr(at)});
      // ASSERT stops at the first split that differs, with its offset, instead of reporting
      // hundreds of failures.
      ASSERT_EQ(two, whole) << "split at " << at;
    }
    // Sizes 1 to 64; the last piece is shorter whenever the size does not divide the stream's
    // length.
    for (std::size_t size = 1; size <= 64; ++size) {
      std::vector<std::string> pieces;
      // Pieces of one byte split every line end, including each CR from its LF.
      for (std::size_t at = 0; at < stream.size(); at += size) pieces.push_back(stream.substr(at, size));
      ASSERT_EQ(parse_pieces(pieces), whole) << "pieces of " << size;
    }
  }
}

TEST(ChatStreamParser, LineEndsMixedWithinOneStream) {
  // Lines may end in CR LF, LF, or a mix. The fourth event shows leading spaces before the field
  // name and spaces around the value being allowed. The fifth is ended by an LF followed by a CR
  // LF.
  const std::string stream =
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\r\n\n"
      "  data:  {\"choices\":[{\"delta\":{\"content\":\"d\"}}]}  \r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"e\"}}]}\n\r\n"
      "data: [DONE]\r\n\r\n";
  const Outcome o = parse_whole(stream);
  EXPECT_EQ(o.deltas, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(o.done);
}

// Done needs a lowercase "data" field whose value, trimmed of spaces, tabs and a CR, is exactly
// [DONE]; a preceding event line does not matter. In every false row the event is passed over
// without an error, and the later delta "y" still arrives.
TEST(ChatStreamParser, DoneForms) {
  const std::string before = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n";
  const std::string after = "data: {\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n\n";
  const struct {
    const char* line;
    bool done;
  } rows[] = {
      {"data: [DONE]", true},         {"data:[DONE]", true},         {"data:    [DONE]   ", true},
      {"   data: [DONE]", true},      {"data:\t[DONE]\r", true},     {"event: end\ndata: [DONE]", true},
      {"data: [DONE] now", false},    {"DATA: [DONE]", false},       {"data: \"[DONE]\"", false},
      {"data: [done]", false},        {"[DONE]", false},             {"dat a: [DONE]", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Each tested line is framed as its own event between the two content events.
    const Outcome o = parse_whole(before + row.line + "\n\n" + after);
    EXPECT_EQ(o.done, row.done);
    const std::vector<std::string> expected = row.done ? std::vector<std::string>{"x"}
                                                       : std::vector<std::string>{"x", "y"};
    EXPECT_EQ(o.deltas, expected);
  }
}

// Done may come mid-chunk: the rest of that chunk is dropped and nothing stays buffered.
TEST(ChatStreamParser, DoneEndsEverythingAfterIt) {
  ChatStreamParser parser;
  std::vector<std::string> deltas;
  auto sink = [&](const std::string& d) { deltas.push_back(d); };
  auto fed = parser.feed("data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", sink);
  ASSERT_TRUE(fed);
  EXPECT_EQ(*fed, ChatStreamParser::State::Done);
  EXPECT_EQ(parser.buffered(), 0u);
  // A feed after Done still succeeds but gives nothing, so a caller that keeps feeding does no
  // harm.
  fed = parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n", sink);
  ASSERT_TRUE(fed);
  EXPECT_TRUE(deltas.empty());
}

// The last event lacks its blank line, so it is never parsed. Its delta and its usage are both
// missing, and the result is still produced without done.
TEST(ChatStreamParser, BytesAfterTheLastEventAreNotParsed) {
  const Outcome o = parse_whole(
      "data: {\"choices\":[{\"delta\":{\"content\":\"kept\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"cut\"}}],\"usage\":{\"prompt_tokens\":3}}\n");
  EXPECT_EQ(o.deltas, std::vector<std::string>{"kept"});
  EXPECT_EQ(o.result,
            R"({"text":"kept","tokensIn":null,"tokensOut":null,"wireFormat":"openai-stream","toolCalls":null,"raw":null})");
  EXPECT_FALSE(o.done);
}

TEST(ChatStreamParser, TheBufferHoldsOnlyTextNotYetParsed) {
  ChatStreamParser parser;
  // The two "{}" events have no content, so the null sink is never called. Only the unfinished
  // third event stays in the buffer.
  auto fed = parser.feed("data: {}\n\ndata: {}\n\ndata: {\"cho", nullptr);
  ASSERT_TRUE(fed);
  EXPECT_EQ(parser.buffered(), std::string("data: {\"cho").size());
}

TEST(ChatStreamParser, ACharacterSplitBetweenChunksArrivesWhole) {
  // "é" is C3 A9, "😀" F0 9F 98 80: cut inside each.
  const std::string stream = "data: {\"choices\":[{\"delta\":{\"content\":\"\xc3\xa9\xf0\x9f\x98\x80\"}}]}\n\n";
  // e is the first byte of "é". The pieces cut after C3, then after F0 9F, yet the event is read
  // only when complete, so the delta arrives as one string.
  const std::size_t e = stream.find('\xc3');
  const Outcome o = parse_pieces({stream.substr(0, e + 1), stream.substr(e + 1, 3), stream.substr(e + 4)});
  EXPECT_EQ(o.deltas, std::vector<std::string>{"\xc3\xa9\xf0\x9f\x98\x80"});
}

TEST(ChatStreamParser, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split after \xff so that "b" does not join the hex escape. The invalid byte
  // comes out as EF BF BD, the replacement character.
  const Outcome o = parse_whole("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff" "b\"}}]}\n\n");
  EXPECT_EQ(o.deltas, std::vector<std::string>{"a\xef\xbf\xbd" "b"});
}

TEST(ChatStreamParser, PayloadsPassedOver) {
  // A payload nested 300 deep is passed over here without an error, unlike the buffered reply.
  const std::string deep = "data: " + std::string(300, '[') + std::string(300, ']') + "\n\n";
  const Outcome o = parse_whole(deep +
                                "data: {\"choices\":\"x\",\"usage\":{\"prompt_tokens\":\"5\",\"completion_tokens\":2}}\n\n"
                                "data: {\"choices\":[{\"delta\":\"text\"}]}\n\n"
                                "data: [1,2]\n\n"
                                "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}],\"usage\":{\"completion_tokens\":-1}}\n\n");
  // Each bad payload is passed over in its own way, while what is valid in it stays. The non-array
  // choices still leave completion_tokens 2, its string prompt_tokens is ignored, and the later -1
  // does not replace the 2.
  EXPECT_EQ(o.deltas, std::vector<std::string>{"ok"});
  EXPECT_EQ(o.result,
            R"({"text":"ok","tokensIn":null,"tokensOut":2,"wireFormat":"openai-stream","toolCalls":null,"raw":null})");
}

// ---------------------------------------------------------------------------
// Limits

TEST(ChatStreamParser, AnEventPastTheLimitFailsWholeOrInPieces) {
  ChatLimits limits;
  // With the event limit at 1024 bytes, the small event is about 940 bytes.
  limits.max_event_bytes = 1024;
  const std::string small = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(900, 'a') + "\"}}]}\n\n";
  // Many events under the limit in one chunk, far more than the limit together.
  std::string many;
  for (int i = 0; i < 20; ++i) many += small;
  // About 19 KB of small events in one chunk all pass, so the limit applies to each event, not to
  // a chunk or the buffer as a whole.
  EXPECT_EQ(parse_whole(many, limits).deltas.size(), 20u);

  const std::string big = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(1100, 'b') + "\"}}]}\n\n";
  // The big event, about 1140 bytes, fails whether it arrives byte by byte, in 100-byte pieces, or
  // whole. The small event before it still gives its one delta.
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, big.size()}) {
    std::vector<std::string> pieces{small};
    for (std::size_t at = 0; at < big.size(); at += size) pieces.push_back(big.substr(at, size));
    const Outcome o = parse_pieces(pieces, limits);
    EXPECT_EQ(o.deltas.size(), 1u);
    EXPECT_EQ(o.result, "error: event larger than the 1 KiB limit");
  }
  // An event that never ends.
  EXPECT_EQ(parse_whole("data: " + std::string(2000, 'x'), limits).result, "error: event larger than the 1 KiB limit");
}

TEST(ChatStreamParser, AnAnswerPastTheLimitFails) {
  ChatLimits limits;
  // The limit counts answer bytes across every event, not per delta.
  limits.max_answer_bytes = 10;
  const Outcome o = parse_whole(
      "data: {\"choices\":[{\"delta\":{\"content\":\"123456\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"7890X\"}}]}\n\n",
      limits);
  // 6 bytes pass; the next 5 make 11, past 10. That delta is never given to the sink, so the check
  // comes before delivery.
  EXPECT_EQ(o.deltas, std::vector<std::string>{"123456"});
  EXPECT_EQ(o.result, "error: answer larger than the 10-byte limit");
  const Outcome calls = parse_whole(
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"0123456789A\"}}]}}]}\n\n", limits);
  // Tool-call arguments count toward the same answer limit: 11 bytes in one fragment is past 10.
  EXPECT_EQ(calls.result, "error: answer larger than the 10-byte limit");
  // Default limits here; the tool-call index is refused under the default of 256.
  const Outcome index = parse_whole("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":99999999}]}}]}\n\n");
  EXPECT_EQ(index.result, "error: tool-call index 99999999 beyond the limit of 256");
}

}  // namespace

namespace {

// The quick reading of a payload agrees with the reading of the whole
// document, duplicate members and misplaced values included.
TEST(ScanPayload, AgreesWithTheWholeDocument) {
  // Every payload is one where a quick reading could drift from a full parse: duplicate members,
  // values of the wrong type, numbers past 64 bits, 4.0, members outside choices, a message in
  // place of a delta, non-object roots, trailing text, unicode escapes with a surrogate pair, and
  // an unfinished object.
  const char* const payloads[] = {
      R"({"choices":[{"delta":{"content":"a"}}]})",
      R"({"usage":{"prompt_tokens":5,"prompt_tokens":-1,"completion_tokens":2},"usage":{"completion_tokens":7}})",
      R"({"usage":{"prompt_tokens":5},"usage":3})",
      R"({"usage":{"prompt_tokens":{"x":1},"completion_tokens":[4]}})",
      R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":18446744073709551616}})",
      R"({"usage":{"prompt_tokens":4.0,"completion_tokens":0}})",
      R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"a","content":null}}]})",
      R"({"choices":[{"delta":{"content":"a"},"delta":{"role":"x"}}]})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":{"0":{"delta":{"content":"b"}}}})",
      R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})",
      R"({"choices":[5,{"delta":{"content":"second"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[]}}]})",
      R"({"choices":[{"delta":{"tool_calls":null,"content":"t"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[1]}},{"delta":{"tool_calls":[2]}}],"choices":[{"delta":{}}]})",
      R"({"prompt_tokens":1,"content":"top","delta":{"content":"no"}})",
      R"({"choices":[{"delta":{"x":{"content":"deep"},"content":["no"]}}]})",
      R"({"choices":[{"message":{"content":"not a delta"}}]})",
      R"([{"choices":[{"delta":{"content":"array root"}}]}])",
      R"("text")",
      R"({"choices":[{"delta":{"content":"a"}}]} trailing)",
      R"({"choices":[{"delta":{"content":"\u00e9\ud83d\ude00"}}]})",
      R"({)",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    const auto quick = scan_payload(payload);
    const auto full = payload_facts_of_document(payload);
    // Both readers must accept or refuse alike; fields are compared only when both accept.
    ASSERT_EQ(quick.has_value(), full.has_value());
    if (!quick) continue;
    EXPECT_EQ(quick->prompt_tokens, full->prompt_tokens);
    EXPECT_EQ(quick->completion_tokens, full->completion_tokens);
    EXPECT_EQ(quick->content, full->content);
    EXPECT_EQ(quick->has_tool_calls, full->has_tool_calls);
  }
  // A NUL byte is not the end of the text: what follows it is not passed
  // over (the reader alone would stop there), even when it nests too deep.
  for (const std::string& payload :
       {std::string("{\"choices\":[]}\0{\"usage\":{}}", 27), std::string("{\"a\":1}\0", 8) + std::string(200, '[')}) {
    // Both strings are built with an explicit length, 27 and 8, so the NUL stays inside them. Both
    // readers must refuse them.
    EXPECT_FALSE(scan_payload(payload));
    EXPECT_FALSE(payload_facts_of_document(payload));
  }
  // Depth: 128 levels are read, 129 are not.
  const std::string at_limit = "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(scan_payload(at_limit));
  EXPECT_TRUE(payload_facts_of_document(at_limit));
  const std::string past = "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_FALSE(scan_payload(past));
  EXPECT_FALSE(payload_facts_of_document(past));
}

}  // namespace
