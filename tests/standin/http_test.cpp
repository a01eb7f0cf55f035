// Reading request heads and writing replies, without a socket.
#include "standin/http.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltrane::standin {
namespace {

// Each row either parses to the expected method, target and content length, or is refused with
// exactly the given text. The rows show that the head needs a single space between parts, a target
// starting with '/' and an HTTP version. Blanks around a content-length value are dropped, so "  7
// " reads as 7. A repeated content-length is accepted only when both values agree.
TEST(RequestHead, ReadsWhatTheHeadSays) {
  const struct {
    std::string head;
    std::string error;  // empty: parses
    std::string method, target;
    std::size_t length;
  } cases[] = {
      // The program's own request form.
      {"POST /admin/lanes HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 12",
       "", "POST", "/admin/lanes", 12},
      // No content-length: no body (the lane log request is written so).
      {"GET /admin/lanes/a/log?tail=5 HTTP/1.1\r\nHost: veltraned\r\nConnection: close", "", "GET",
       "/admin/lanes/a/log?tail=5", 0},
      {"GET /admin/status HTTP/1.0", "", "GET", "/admin/status", 0},
      {"GET /x HTTP/1.1\r\nContent-Length:  7 ", "", "GET", "/x", 7},
      {"GET /x HTTP/1.1\r\ncontent-length: 3\r\nContent-Length: 3", "", "GET", "/x", 3},
      // Refused heads.
      {"", "bad_request: unreadable request line", "", "", 0},
      {"GET /x", "bad_request: unreadable request line", "", "", 0},
      {"GET  /x HTTP/1.1", "bad_request: unreadable request line", "", "", 0},
      {"GET x HTTP/1.1", "bad_request: unreadable request line", "", "", 0},
      {"GET /x FTP/1.0", "bad_request: unreadable request line", "", "", 0},
      {"GET /x HTTP/1.1\r\nno colon here", "bad_request: unreadable header line", "", "", 0},
      {"GET /x HTTP/1.1\r\n: empty name", "bad_request: unreadable header line", "", "", 0},
      {"GET /x HTTP/1.1\r\ncontent-length: 5x", "bad_request: unreadable content-length", "", "", 0},
      {"GET /x HTTP/1.1\r\ncontent-length: -1", "bad_request: unreadable content-length", "", "", 0},
      {"GET /x HTTP/1.1\r\ncontent-length: ", "bad_request: unreadable content-length", "", "", 0},
      {"GET /x HTTP/1.1\r\ncontent-length: 3\r\ncontent-length: 4", "bad_request: unreadable content-length", "",
       "", 0},
      {"POST /x HTTP/1.1\r\ntransfer-encoding: chunked", "bad_request: chunked request bodies are not read here",
       "", "", 0},
  };
  // An ASSERT failing inside this loop ends the whole test, so the rows after it go unchecked.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.head);
    const auto head = parse_request_head(row.head);
    // For a refused head only the error text is compared; the continue skips the field checks.
    if (!row.error.empty()) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error(), row.error);
      continue;
    }
    // Streaming the error shows the parser's reason when a row meant to parse is refused.
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->method, row.method);
    EXPECT_EQ(head->target, row.target);
    EXPECT_EQ(head->content_length, row.length);
  }
}

// Names keep their case as sent, so "Host" and "host" are both stored. Values lose surrounding
// tabs and spaces, so "\tb " becomes "b".
TEST(RequestHead, KeepsHeadersInOrderAsSent) {
  const auto head = parse_request_head("GET /x HTTP/1.1\r\nHost: veltraned\r\nX-Two:\tb \r\nhost: again");
  ASSERT_TRUE(head);
  ASSERT_EQ(head->headers.size(), 3u);
  EXPECT_EQ(head->headers[0], (std::pair<std::string, std::string>{"Host", "veltraned"}));
  EXPECT_EQ(head->headers[1], (std::pair<std::string, std::string>{"X-Two", "b"}));
  // header() belongs to Request, so the parsed headers are copied into one to test lookup by name.
  Request r;
  r.headers = head->headers;
  EXPECT_EQ(r.header("HOST"), "veltraned");  // the first of that name
  EXPECT_EQ(r.header("x-three"), std::nullopt);
}

// For a repeated name the first value counts, so limit gives "5", not "9". A bare "x" and "y="
// both give "". Names match whole, so "lim" finds nothing.
TEST(Request, SplitsTargetIntoPathAndQueryParameters) {
  Request r;
  r.target = "/admin/receipts?limit=5&x&y=&limit=9";
  EXPECT_EQ(r.path(), "/admin/receipts");
  EXPECT_EQ(r.query(), "limit=5&x&y=&limit=9");
  EXPECT_EQ(r.query_param("limit"), "5");
  EXPECT_EQ(r.query_param("x"), "");
  EXPECT_EQ(r.query_param("y"), "");
  EXPECT_EQ(r.query_param("lim"), std::nullopt);
  // Without a '?' the query is empty and every parameter is absent.
  r.target = "/admin/status";
  EXPECT_EQ(r.query(), "");
  EXPECT_EQ(r.query_param("limit"), std::nullopt);
}

// content-length counts body bytes: the error body is 27 bytes long, and "a\nb\n" is 4.
TEST(Reply, WritesStatusContentLengthAndCloses) {
  EXPECT_EQ(reply_bytes(error_reply(404, "unknown lane: x")),
            "HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\ncontent-length: 27\r\n"
            "connection: close\r\n\r\n{\"error\":\"unknown lane: x\"}");
  EXPECT_EQ(reply_bytes(text_reply(200, "a\nb\n")),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 4\r\n"
            "connection: close\r\n\r\na\nb\n");
  // Keys in ascending byte order, whatever order they were built in.
  EXPECT_EQ(json_reply(200, json{{"zeta", 1}, {"alpha", nullptr}}).body, R"({"alpha":null,"zeta":1})");
  // A raw reply is written byte for byte. Its head is the part up to and including the first blank
  // line.
  Response scripted;
  scripted.raw = "HTTP/1.1 200 OK\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  EXPECT_EQ(reply_bytes(scripted), *scripted.raw);
  EXPECT_EQ(reply_head(scripted), "HTTP/1.1 200 OK\r\n\r\n");
}

}  // namespace
}  // namespace veltrane::standin
