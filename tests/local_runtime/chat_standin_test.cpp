// The chat commands through the desktop program's real command table
// against the stand-in fabric on an ephemeral loopback port
// (VELTRANE_FABRIC points at it): the request, the buffered chat's error
// table, streams written in every awkward way, cancels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel_call.hpp"
#include "local_runtime/chat.hpp"
#include "standin/fabric.hpp"
#include "veltrane/common/json.hpp"

namespace veltrane::testing {
namespace {

using namespace std::chrono_literals;
using standin::FabricScript;
using standin::FabricSwitches;
using standin::StandinFabric;

// The reply the fabric gives when no script or switch changes it. The streamed command reports it
// with wireFormat "openai-stream", while the buffered command reports "openai-compat" and fills
// raw.
constexpr const char* kDefaultResult =
    R"({"text":"Hello from the stand-in fabric.","tokensIn":12,"tokensOut":5,"wireFormat":"openai-stream",)"
    R"("toolCalls":null,"raw":null})";
// The channel messages of the default stream, in order; joined, they make the text of
// kDefaultResult.
const std::vector<std::string> kDefaultDeltas = {"Hello", " from", " the", " stand-in", " fabric."};

// Builds the arguments of the streamed command. `extra` goes in just before the closing brace, so
// it must begin with a comma; stream_args("s1") gives
// {"streamId":"s1","model":"m","messages":[{"role":"user","content":"hi"}]}.
std::string stream_args(const std::string& id, const std::string& extra = "") {
  return R"({"streamId":")" + id + R"(","model":"m","messages":[{"role":"user","content":"hi"}])" + extra + "}";
}

// A loopback port where nothing listens: bound, never listened on.
class ClosedPort {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back which
  // one. Since listen is never called, a connect to that port is refused, and the socket stays
  // open until the destructor so the port is not handed out again meanwhile.
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ChatStandin : public ::testing::Test {
 protected:
  // The fabric is started before VELTRANE_FABRIC is set, because the variable takes the fabric's
  // own base URL. The limits go back to their defaults so that one test's limits cannot reach the
  // next.
  void SetUp() override {
    local_runtime::prepare_chat_http();
    auto fabric = StandinFabric::start();
    ASSERT_TRUE(fabric) << fabric.error();
    fabric_ = std::move(*fabric);
    ::setenv("VELTRANE_FABRIC", fabric_->base_url().c_str(), 1);
    local_runtime::set_chat_limits({});
  }
  // Tests change the limits and can stop before resetting them. fabric_ stays empty when the
  // assertion in SetUp failed, hence the check.
  void TearDown() override {
    local_runtime::set_chat_limits({});
    if (fabric_) fabric_->stop();
  }

  // The body of the last request the fabric logged, or a marker text, so a failed comparison shows
  // that no request was made.
  std::string sent_body() {
    const auto requests = fabric_->requests();
    return requests.empty() ? std::string("(nothing sent)") : requests.back().body;
  }

  std::unique_ptr<StandinFabric> fabric_;
  // Each test gets a new fixture, so each test has its own caller with a fresh runtime state.
  ChannelCaller caller_;
};

// ---------------------------------------------------------------------------
// The request

TEST_F(ChatStandin, TheRequestCarriesTheBodyAndNothingElse) {
  // The first row shows that arguments such as port, ggufPath, numCtx and null tools stay out of
  // the body. The second shows maxTokens and toolChoice renamed to snake case, messages passed
  // through as they are, and body keys written in sorted order, with stream false.
  const struct {
    const char* args;
    const char* body;
  } rows[] = {
      {R"({"port":9999,"model":"m","messages":[{"role":"user","content":"hi"}],"tools":null,"toolChoice":null,)"
       R"("ggufPath":"/x.gguf","numCtx":4096,"keepAlive":"5m","numGpu":-1,"useMmap":true})",
       R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false})"},
      {R"({"model":"qwen","messages":"any value","temperature":0.5,"maxTokens":128,"tools":[{"type":"function"}],)"
       R"("toolChoice":{"type":"function","function":{"name":"f"}}})",
       R"({"max_tokens":128,"messages":"any value","model":"qwen","stream":false,"temperature":0.5,)"
       R"("tool_choice":{"function":{"name":"f"},"type":"function"},"tools":[{"type":"function"}]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    // Clears the log so that the single request checked below belongs to this row alone.
    fabric_->clear_log();
    const CallOutcome out = caller_.call("rt_local_runtime_chat", row.args);
    EXPECT_TRUE(out.ok) << out.text();
    const auto requests = fabric_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
    EXPECT_EQ(requests[0].body, row.body);
  }
  // The streamed command asks for a stream.
  fabric_->clear_log();
  // The same messages, but sent through the streamed command with an onDelta channel; the only
  // difference in the body is stream true.
  const CallOutcome streamed = caller_.call("rt_local_runtime_chat_stream", stream_args("s1"), "onDelta");
  EXPECT_TRUE(streamed.ok) << streamed.text();
  EXPECT_EQ(sent_body(), R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true})");
}

// The base URL and the path are joined without trimming, so a trailing slash shows up in the
// request target.
TEST_F(ChatStandin, ABaseEndingInASlashGivesTwoSlashes) {
  ::setenv("VELTRANE_FABRIC", (fabric_->base_url() + "/").c_str(), 1);
  caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
  const auto requests = fabric_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "//v1/chat/completions");
}

// With the variable unset the default address is used; a set value is taken as it is, trailing
// slash included.
TEST_F(ChatStandin, TheAddressComesFromTheEnvironmentOrTheDefault) {
  ::unsetenv("VELTRANE_FABRIC");
  EXPECT_EQ(local_runtime::fabric_base(), "http://127.0.0.1:11435");
  EXPECT_EQ(local_runtime::fabric_chat_url(), "http://127.0.0.1:11435/v1/chat/completions");
  ::setenv("VELTRANE_FABRIC", "http://h:1/", 1);
  EXPECT_EQ(local_runtime::fabric_chat_url(), "http://h:1//v1/chat/completions");
}

// numGpu must be an integer; the string makes argument parsing fail, and zero connections shows
// the fabric was never contacted.
TEST_F(ChatStandin, BadArgumentsSendNothing) {
  const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[],"numGpu":"all"})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(),
            "invalid args `numGpu` for command `rt_local_runtime_chat`: invalid type: string \"all\", expected i64");
  EXPECT_EQ(fabric_->connections(), 0u);
}

// ---------------------------------------------------------------------------
// The buffered chat

TEST_F(ChatStandin, BufferedAnswer) {
  // One tool-call fragment is scripted. The buffered answer returns it both as toolCalls and
  // within raw, which holds the fabric's whole reply object.
  FabricScript script;
  script.tool_fragments = {json::parse(R"([{"index":0,"id":"c1","function":{"name":"f","arguments":"{}"}}])")};
  fabric_->set_script(script);
  const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m1","messages":[]})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(),
            R"({"text":"Hello from the stand-in fabric.","tokensIn":12,"tokensOut":5,"wireFormat":"openai-compat",)"
            R"("toolCalls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}],)"
            R"("raw":{"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Hello from the stand-in fabric.",)"
            R"("role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]}}],)"
            R"("id":"chatcmpl-standin","model":"m1","object":"chat.completion","usage":{"completion_tokens":5,"prompt_tokens":12}}})");
}

// Builds a reply the fabric sends in place of its scripted one.
standin::Response raw_reply(int status, const std::string& content_type, const std::string& body) {
  standin::Response r;
  r.status = status;
  r.content_type = content_type;
  r.body = body;
  return r;
}

// A string error member comes back as its JSON text, quotes included; an object comes back dumped
// with sorted keys. With no error member, the status and its standard reason phrase are used,
// whatever the body says. A body that is not JSON gives fabric_bad_json whatever the status, even
// 200.
TEST_F(ChatStandin, BufferedErrorTable) {
  const struct {
    const char* name;
    standin::Response reply;
    const char* expected;  // the error text, or its start when `prefix`
    bool prefix;
  } rows[] = {
      {"500 with a text error", raw_reply(500, "application/json", R"({"error":"model not loaded"})"),
       R"("model not loaded")", false},
      {"error object", raw_reply(400, "application/json", R"({"error":{"message":"bad","code":7}})"),
       R"({"code":7,"message":"bad"})", false},
      {"502 without an error member", raw_reply(502, "application/json", R"({"detail":"x"})"),
       "fabric_http_502 Bad Gateway", false},
      {"a standard phrase, not the server's", raw_reply(429, "application/json", "{}"),
       "fabric_http_429 Too Many Requests", false},
      {"503 with a body that is not JSON", raw_reply(503, "text/plain", "busy, try later"), "fabric_bad_json: ", true},
      {"200 with a body that is not JSON", raw_reply(200, "text/html", "<html>"), "fabric_bad_json: ", true},
      {"an empty 200", raw_reply(200, "application/json", ""), "fabric_bad_json: ", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fabric_->script_reply(row.reply);
    const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_FALSE(out.ok);
    if (row.prefix) {
      // rfind from position 0 can only match at the start, so this checks for a prefix; the size
      // check below makes sure some detail follows it.
      EXPECT_EQ(out.error().rfind(row.expected, 0), 0u) << out.error();
      EXPECT_GT(out.error().size(), std::string(row.expected).size());
    } else {
      EXPECT_EQ(out.error(), row.expected);
    }
  }
}

// A 200 reply without choices still succeeds: the text is empty, both token counts are null, and
// raw holds the reply as received.
TEST_F(ChatStandin, BufferedSuccessWithoutChoices) {
  fabric_->script_reply(raw_reply(200, "application/json", R"({"id":"x","object":"chat.completion"})"));
  const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), R"({"text":"","tokensIn":null,"tokensOut":null,"wireFormat":"openai-compat",)"
                        R"("toolCalls":null,"raw":{"id":"x","object":"chat.completion"}})");
}

TEST_F(ChatStandin, BufferedTransportFailures) {
  {
    SCOPED_TRACE("a body cut short");
    standin::Response cut;
    // The header promises 100 bytes of body but only a few bytes follow, so the reply is cut off
    // mid-object.
    cut.raw = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n{\"choices\":";
    fabric_->script_reply(cut);
    const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(out.error().rfind("fabric_bad_json: ", 0), 0u) << out.error();
  }
  {
    SCOPED_TRACE("a reply past the limit");
    // Goes back to the default reply, which is longer than the 64-byte limit set below.
    fabric_->clear_reply();
    local_runtime::ChatLimits limits;
    limits.max_reply_bytes = 64;
    local_runtime::set_chat_limits(limits);
    const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(out.error(), "fabric_bad_json: reply larger than the 64-byte limit");
    // Reset inside the block so the depth case below runs with the default size limit.
    local_runtime::set_chat_limits({});
  }
  {
    SCOPED_TRACE("nested past the depth limit");
    // 500 nested arrays against a 128-level limit; the body is valid JSON apart from its depth.
    fabric_->script_reply(raw_reply(200, "application/json", std::string(500, '[') + std::string(500, ']')));
    const CallOutcome out = caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(out.error(), "fabric_bad_json: JSON nested deeper than 128 levels");
  }
  // Both commands must give the fabric_unreachable prefix for the same three addresses: a refused
  // port, text that does not parse as a URL, and a file URL.
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "buffered");
    // Made fresh for each pass; its socket is closed at the end of the pass.
    ClosedPort closed;
    ::setenv("VELTRANE_FABRIC", ("http://127.0.0.1:" + std::to_string(closed.port())).c_str(), 1);
    const CallOutcome refused =
        streamed ? caller_.call("rt_local_runtime_chat_stream", stream_args("u"), "onDelta")
                 : caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(refused.error().rfind("fabric_unreachable: ", 0), 0u) << refused.error();
    ::setenv("VELTRANE_FABRIC", "not a url at all", 1);
    const CallOutcome bad = streamed ? caller_.call("rt_local_runtime_chat_stream", stream_args("u"), "onDelta")
                                     : caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(bad.error().rfind("fabric_unreachable: ", 0), 0u) << bad.error();
    ::setenv("VELTRANE_FABRIC", "file:///etc", 1);
    const CallOutcome file = streamed ? caller_.call("rt_local_runtime_chat_stream", stream_args("u"), "onDelta")
                                      : caller_.call("rt_local_runtime_chat", R"({"model":"m","messages":[]})");
    EXPECT_EQ(file.error().rfind("fabric_unreachable: ", 0), 0u) << file.error();
  }
}

// ---------------------------------------------------------------------------
// Stream parsing, over a real socket

TEST_F(ChatStandin, StreamDefault) {
  // Zero late messages means the channel received nothing after the answer was set.
  auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
  const CallOutcome out = call->wait();
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), kDefaultResult);
  EXPECT_EQ(call->messages(), kDefaultDeltas);
  EXPECT_EQ(call->late_messages(), 0u);
}

TEST_F(ChatStandin, StreamWrittenInEveryAwkwardWay) {
  FabricScript script;
  // Every piece except the last is made of multi-byte sequences, so the small split sizes below
  // cut through characters as well as event lines.
  script.pieces = {"Gr\xc3\xbc\xc3\x9f", " \xe6\x97\xa5\xe6\x9c\xac", " \xf0\x9f\x98\x80", "!"};
  script.tool_fragments = {
      json::parse(R"([{"index":1,"id":"b","function":{"name":"look","arguments":"{\"q\":"}}])"),
      json::parse(R"([{"index":0,"id":"a","type":"function","function":{"name":"now","arguments":"{}"}}])"),
      json::parse(R"([{"index":1,"function":{"name":"up","arguments":"1}"}}])")};
  fabric_->set_script(script);
  // Fragments are merged by index: index 1 gets "look" + "up" = "lookup" and arguments "{\"q\":" +
  // "1}" = "{\"q\":1}". Calls are listed by index, so "now" (index 0) comes first even though it
  // arrived second, and "lookup" is given type "function" although none of its fragments carries a
  // type.
  const std::string expected =
      "{\"text\":\"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80!\",\"tokensIn\":12,\"tokensOut\":5,"
      "\"wireFormat\":\"openai-stream\",\"toolCalls\":["
      "{\"function\":{\"arguments\":\"{}\",\"name\":\"now\"},\"id\":\"a\",\"type\":\"function\"},"
      "{\"function\":{\"arguments\":\"{\\\"q\\\":1}\",\"name\":\"lookup\"},\"id\":\"b\",\"type\":\"function\"}],"
      "\"raw\":null}";
  // Each row sets the split size, the line endings (CRLF or LF) and the drip duration used by the
  // fabric; every row must give the same result.
  const struct {
    std::size_t split;
    bool crlf;
    std::chrono::milliseconds drip;
  } rows[] = {{0, false, 0ms}, {0, true, 0ms}, {1, false, 0ms}, {1, true, 1ms}, {2, false, 0ms}, {3, true, 0ms},
              {5, false, 1ms}, {7, true, 0ms}, {64, false, 0ms}, {4096, true, 0ms}};
  for (const auto& row : rows) {
    SCOPED_TRACE("split " + std::to_string(row.split) + (row.crlf ? " crlf" : " lf"));
    FabricSwitches switches;
    switches.split_bytes = row.split;
    switches.crlf = row.crlf;
    switches.drip = row.drip;
    fabric_->set_switches(switches);
    auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("awkward"), "onDelta");
    const CallOutcome out = call->wait();
    ASSERT_TRUE(out.ok) << out.text();
    EXPECT_EQ(out.text(), expected);
    // The deltas must equal the pieces exactly, so a character cut across two writes still arrives
    // as one delta.
    EXPECT_EQ(call->messages(), script.pieces);
  }
}

TEST_F(ChatStandin, StreamThatEndsWithoutDone) {
  FabricScript script;
  // An empty done_line ends the stream without its final line; the result must still match the
  // default one.
  script.done_line = "";
  fabric_->set_script(script);
  const CallOutcome out = caller_.call("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), kDefaultResult);
}

TEST_F(ChatStandin, StreamErrors) {
  {
    SCOPED_TRACE("an error status with its body");
    FabricSwitches switches;
    // In the streamed command the error status is followed by the body text after a colon:
    // "fabric_http_502 Bad Gateway: upstream lane is down".
    switches.status = 502;
    switches.error_body = "upstream lane is down";
    fabric_->set_switches(switches);
    const CallOutcome out = caller_.call("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
    EXPECT_EQ(out.error(), "fabric_http_502 Bad Gateway: upstream lane is down");
    fabric_->set_switches({});
  }
  {
    SCOPED_TRACE("a body cut in the middle of an event");
    standin::Response cut;
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
    char size[16];
    // Chunked encoding takes each chunk's size in hex. The second chunk announces 0x40 = 64 bytes
    // but only the 12 bytes of "data: {\"choi" follow, so the first event's "a" is delivered and
    // then the stream fails.
    std::snprintf(size, sizeof size, "%zx", event.size());
    cut.raw = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n" +
              std::string(size) + "\r\n" + event + "\r\n40\r\ndata: {\"choi";
    fabric_->script_reply(cut);
    auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
    const CallOutcome out = call->wait();
    EXPECT_EQ(out.error().rfind("fabric_stream: ", 0), 0u) << out.error();
    EXPECT_EQ(call->messages(), std::vector<std::string>{"a"});
    fabric_->clear_reply();
  }
  {
    SCOPED_TRACE("an event past the limit");
    local_runtime::ChatLimits limits;
    // 1024 bytes is written in the error as "1 KiB". The 2000-byte piece arrives in 100-byte
    // writes, so the limit must be enforced while the event is still being assembled, after "ok"
    // has already gone out.
    limits.max_event_bytes = 1024;
    local_runtime::set_chat_limits(limits);
    FabricScript script;
    script.pieces = {"ok", std::string(2000, 'x')};
    fabric_->set_script(script);
    FabricSwitches switches;
    switches.split_bytes = 100;
    fabric_->set_switches(switches);
    auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
    EXPECT_EQ(call->wait().error(), "fabric_stream: event larger than the 1 KiB limit");
    EXPECT_EQ(call->messages(), std::vector<std::string>{"ok"});
  }
  {
    SCOPED_TRACE("a tool-call index past the limit");
    local_runtime::set_chat_limits({});
    FabricScript script;
    // An index of 1000000000 is refused with an error rather than used, since the limit is 256.
    script.tool_fragments = {json::parse(R"([{"index":1000000000,"id":"x"}])")};
    fabric_->set_script(script);
    fabric_->set_switches({});
    const CallOutcome out = caller_.call("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
    EXPECT_EQ(out.error(), "fabric_stream: tool-call index 1000000000 beyond the limit of 256");
  }
}

// The fabric holds after one event. After drop_page every channel send reports that the page is
// gone, yet the stream still finishes with the full default result. At most one message can have
// arrived before the drop.
TEST_F(ChatStandin, AClosedPageDoesNotStopTheStream) {
  FabricSwitches switches;
  switches.hold_after_events = 1;
  fabric_->set_switches(switches);
  auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("s"), "onDelta");
  ASSERT_TRUE(fabric_->wait_held(1, 10s));
  call->drop_page();
  fabric_->release();
  const CallOutcome out = call->wait();
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), kDefaultResult);
  EXPECT_LE(call->messages().size(), 1u);
}

// ---------------------------------------------------------------------------
// Cancels

TEST_F(ChatStandin, CancelMidStream) {
  // Holding after two events, and waiting for two messages, guarantees the stream is still open
  // when the cancels run. A cancel for an unknown id answers "false".
  FabricSwitches switches;
  switches.hold_after_events = 2;
  fabric_->set_switches(switches);
  auto call = caller_.start("rt_local_runtime_chat_stream", stream_args("mid"), "onDelta");
  ASSERT_TRUE(fabric_->wait_held(1, 10s));
  ASSERT_TRUE(call->wait_messages(2));
  EXPECT_FALSE(call->answered());
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"other"})").text(), "false");
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"mid"})").text(), "true");
  // The fabric stays silent: the cancel still ends the stream.
  const CallOutcome out = call->wait();
  EXPECT_EQ(out.error(), "stream_cancelled");
  EXPECT_EQ(call->messages(), (std::vector<std::string>{"Hello", " from"}));
  // Settled: its entry is gone.
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"mid"})").text(), "false");
  fabric_->release();
}

// chat_stream runs to its end inside this call. With 3-byte writes more chunks come after the
// first delta, so the cancel made in the callback is seen at the next chunk, and only "Hello" gets
// through.
TEST_F(ChatStandin, CancelBeforeTheNextChunkRejectsWhenItComes) {
  // Through the functions, so the cancel lands between two chunks for sure:
  // the delta callback cancels its own stream.
  FabricSwitches switches;
  switches.split_bytes = 3;
  fabric_->set_switches(switches);
  std::vector<std::string> deltas;
  local_runtime::ChatRequest request;
  request.model = "m";
  request.messages = json::array();
  auto result = local_runtime::chat_stream("self", request, [&](const std::string& d) {
    deltas.push_back(d);
    EXPECT_TRUE(local_runtime::chat_cancel("self"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stream_cancelled");
  EXPECT_EQ(deltas, std::vector<std::string>{"Hello"});
  EXPECT_FALSE(local_runtime::chat_cancel("self"));
}

TEST_F(ChatStandin, ACancelAfterTheLastChunkChangesNothing) {
  // The whole stream in one write: the cancel made while its first delta is
  // handled is never looked at, since no chunk follows.
  FabricSwitches switches;
  // 1 << 20 bytes is larger than the whole reply, so it comes in one write and no chunk follows to
  // see the cancel.
  switches.split_bytes = 1 << 20;
  fabric_->set_switches(switches);
  local_runtime::ChatRequest request;
  request.model = "m";
  request.messages = json::array();
  std::vector<std::string> deltas;
  auto result = local_runtime::chat_stream("late", request, [&](const std::string& d) {
    if (deltas.empty()) {
      EXPECT_TRUE(local_runtime::chat_cancel("late"));
    }
    deltas.push_back(d);
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(dump_json(local_runtime::to_json(*result)), kDefaultResult);
  EXPECT_EQ(deltas, kDefaultDeltas);
  // Settled: nothing to cancel.
  EXPECT_FALSE(local_runtime::chat_cancel("late"));
}

// wait_held(2) confirms that both streams reached the fabric and are held there. The second start
// takes over the id, so the cancel reaches only the second stream and the first one finishes
// normally after release.
TEST_F(ChatStandin, ASecondStreamUnderTheSameIdTakesItOver) {
  FabricSwitches switches;
  switches.hold_after_events = 1;
  fabric_->set_switches(switches);
  auto first = caller_.start("rt_local_runtime_chat_stream", stream_args("same"), "onDelta");
  ASSERT_TRUE(fabric_->wait_held(1, 10s));
  auto second = caller_.start("rt_local_runtime_chat_stream", stream_args("same"), "onDelta");
  ASSERT_TRUE(fabric_->wait_held(2, 10s));
  // The cancel reaches only the second stream.
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"same"})").text(), "true");
  EXPECT_EQ(second->wait().error(), "stream_cancelled");
  EXPECT_FALSE(first->answered());
  fabric_->release();
  const CallOutcome out = first->wait();
  ASSERT_TRUE(out.ok) << out.text();
  EXPECT_EQ(out.text(), kDefaultResult);
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"same"})").text(), "false");
}

// A stream that settles while a later stream holds its id leaves the later
// stream's entry alone: the later stream can still be cancelled.
TEST_F(ChatStandin, AFinishedStreamLeavesTheEntryOfTheStreamThatTookItsIdOver) {
  // A second fabric lets the first stream be released on its own, while the second one stays held.
  auto other = StandinFabric::start();
  ASSERT_TRUE(other) << other.error();
  FabricSwitches switches;
  switches.hold_after_events = 1;
  fabric_->set_switches(switches);
  (*other)->set_switches(switches);

  auto first = caller_.start("rt_local_runtime_chat_stream", stream_args("shared"), "onDelta");
  ASSERT_TRUE(fabric_->wait_held(1, 10s));
  ::setenv("VELTRANE_FABRIC", (*other)->base_url().c_str(), 1);
  auto second = caller_.start("rt_local_runtime_chat_stream", stream_args("shared"), "onDelta");
  ASSERT_TRUE((*other)->wait_held(1, 10s));

  fabric_->release();  // the first stream ends normally
  const CallOutcome done = first->wait();
  ASSERT_TRUE(done.ok) << done.text();
  EXPECT_EQ(done.text(), kDefaultResult);

  // The first stream finishing did not remove the entry the second stream holds under "shared", so
  // this cancel still finds it and returns "true".
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"shared"})").text(), "true");
  EXPECT_EQ(second->wait().error(), "stream_cancelled");
  EXPECT_EQ(caller_.call("rt_local_runtime_chat_cancel", R"({"streamId":"shared"})").text(), "false");
  (*other)->release();
}

}  // namespace
}  // namespace veltrane::testing
