// The stand-in fabric: the chat route's whole and streamed replies, and the
// switches that cut and slow a stream, seen over a plain TCP connection.
#include "standin/fabric.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "standin/raw_client.hpp"

namespace veltrane::standin {
namespace fabric_test {

using namespace std::chrono_literals;

// Builds a complete POST whose content-length comes from body.size(), so the fabric reads exactly
// the body. The path defaults to the chat route, and passing another path, such as /v1/models,
// reaches the fabric's not-found answer.
std::string chat_request(const std::string& body, const std::string& path = "/v1/chat/completions") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One chunked reply taken apart: the status line and headers, the data of each chunk, and whether
// the closing zero-size chunk arrived.
struct Chunked {
  std::string head;
  std::vector<std::string> chunks;  // each chunk's data, in order
  bool ended = false;               // the last (empty) chunk came
};

// The head ends at the first blank line. Each chunk is a hex size line, then that many bytes, then
// a CR LF, so the next size line starts at eol + 2 + n + 2. For example, "5\r\nHello\r\n0\r\n\r\n"
// after the head gives n = 5 and the data "Hello", and then "0" sets ended. A reply with no blank
// line, or one cut before the zero chunk, comes back with ended false.
Chunked dechunk(const std::string& reply) {
  Chunked out;
  const auto blank = reply.find("\r\n\r\n");
  if (blank == std::string::npos) return out;
  out.head = reply.substr(0, blank);
  std::size_t at = blank + 4;
  while (at < reply.size()) {
    const auto eol = reply.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t n = std::stoul(reply.substr(at, eol - at), nullptr, 16);
    if (n == 0) {
      out.ended = true;
      break;
    }
    out.chunks.push_back(reply.substr(eol + 2, n));
    at = eol + 2 + n + 2;
  }
  return out;
}

class FabricTest : public ::testing::Test {
 protected:
  // Each test starts its own fabric, so scripts, switches and recorded requests never carry over
  // between tests. A failed start stops the test and prints the error.
  void SetUp() override {
    auto fabric = StandinFabric::start();
    ASSERT_TRUE(fabric) << fabric.error();
    fabric_ = std::move(*fabric);
  }
  std::unique_ptr<StandinFabric> fabric_;
};

TEST_F(FabricTest, AWholeReply) {
  const Exchange e = exchange_tcp(fabric_->port(), chat_request(R"({"model":"m","messages":[]})"));
  ASSERT_EQ(e.connect_errno, 0);
  // rfind at position 0 can match only at the start, so this checks that the status line opens the
  // reply.
  EXPECT_EQ(e.reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const std::string body = e.reply.substr(e.reply.find("\r\n\r\n") + 4);
  EXPECT_EQ(body,
            R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Hello from the stand-in fabric.",)"
            R"("role":"assistant"}}],"id":"chatcmpl-standin","model":"m","object":"chat.completion",)"
            R"("usage":{"completion_tokens":5,"prompt_tokens":12}})");
  // The fabric records each request it serves, so one exchange leaves one entry holding the body
  // as sent.
  ASSERT_EQ(fabric_->requests().size(), 1u);
  EXPECT_EQ(fabric_->requests()[0].body, R"({"model":"m","messages":[]})");
}

TEST_F(FabricTest, AStreamOneEventPerChunkEndingInDone) {
  const Exchange e = exchange_tcp(fabric_->port(), chat_request(R"({"model":"m","stream":true})"));
  const Chunked c = dechunk(e.reply);
  EXPECT_NE(c.head.find("content-type: text/event-stream"), std::string::npos);
  ASSERT_EQ(c.chunks.size(), 7u);  // five pieces, usage, done
  EXPECT_EQ(c.chunks[0], R"(data: {"choices":[{"delta":{"content":"Hello"},"index":0}],"object":"chat.completion.chunk"})"
                         "\n\n");
  EXPECT_EQ(c.chunks[5], R"(data: {"choices":[],"object":"chat.completion.chunk","usage":{"completion_tokens":5,"prompt_tokens":12}})"
                         "\n\n");
  EXPECT_EQ(c.chunks[6], "data: [DONE]\n\n");
  EXPECT_TRUE(c.ended);
}

TEST_F(FabricTest, SplitWritesCutAnywhereAndCrlf) {
  FabricScript script;
  // One piece of five bytes, so with three-byte writes the piece is cut in the middle.
  script.pieces = {"\xc3\xa9t\xc3\xa9"};
  fabric_->set_script(script);
  FabricSwitches switches;
  switches.split_bytes = 3;
  switches.crlf = true;
  switches.drip = 1ms;
  fabric_->set_switches(switches);
  const Exchange e = exchange_tcp(fabric_->port(), chat_request(R"({"stream":true})"));
  const Chunked c = dechunk(e.reply);
  std::string joined;
  for (const auto& chunk : c.chunks) {
    // split_bytes = 3 bounds every write, and each write goes out as its own chunk.
    EXPECT_LE(chunk.size(), 3u);
    joined += chunk;
  }
  // Joined again, the chunks must equal the text fabric_stream_text gives for this script when its
  // second argument is true, the CR LF form.
  EXPECT_EQ(joined, fabric_stream_text(script, true));
  EXPECT_NE(joined.find("\r\n\r\ndata: [DONE]\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(c.ended);
}

TEST_F(FabricTest, ErrorStatusesAndOtherRoutes) {
  FabricSwitches switches;
  switches.status = 503;
  switches.error_body = R"({"error":"loading"})";
  fabric_->set_switches(switches);
  Exchange e = exchange_tcp(fabric_->port(), chat_request(R"({"stream":true})"));
  EXPECT_EQ(e.reply.rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_EQ(e.reply.substr(e.reply.find("\r\n\r\n") + 4), R"({"error":"loading"})");
  // The switches still ask for 503, yet an unknown route gets 404, so the route is decided before
  // the status switch applies.
  e = exchange_tcp(fabric_->port(), chat_request("{}", "/v1/models"));
  EXPECT_EQ(e.reply.rfind("HTTP/1.1 404 ", 0), 0u);
}

TEST_F(FabricTest, AHeldStreamGoesOnWhenReleased) {
  FabricSwitches switches;
  // hold_after_events = 2 stops the stream after two events until release() is called.
  // exchange_tcp blocks until the reply ends, so the client runs on its own thread while the test
  // waits for one held stream, releases it and joins.
  switches.hold_after_events = 2;
  fabric_->set_switches(switches);
  Exchange e;
  std::thread client([&] { e = exchange_tcp(fabric_->port(), chat_request(R"({"stream":true})")); });
  ASSERT_TRUE(fabric_->wait_held(1, 10s));
  fabric_->release();
  client.join();
  EXPECT_EQ(dechunk(e.reply).chunks.size(), 7u);
}

}  // namespace fabric_test
}  // namespace veltrane::standin
