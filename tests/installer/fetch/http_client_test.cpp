/*
 * Tests http::Client against a local TestHttpServer, one fresh server and client per test or per
 * row. The whole-body get is checked for its byte limit, head for status and headers, and
 * body_length for how it reads Content-Length. The tests also cover redirects, ranges, stalls,
 * cancelling through abort_when and wake, and connection pooling. Streaming tests pass a BodySink,
 * which the client gives the answer's head to on_head and then its bytes in chunks to on_data. A
 * stream gives either a StreamEnd (Complete, Stopped, Aborted) or a StreamError whose after_head
 * and refused flags say when it failed and whether retrying would help.
 */
#include "veltrane/installer/fetch/http_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "test_env.hpp"
#include "test_http_server.hpp"

namespace veltrane::installer {
namespace http_client_test {

using testing::FileBehaviour;
using testing::TestHttpServer;

// The body limit of the whole-body requests below.
constexpr std::size_t kLimit = 1u << 20;

// Builds a client from the given options and records a test failure carrying the creation error
// when Client::create fails.
std::shared_ptr<http::Client> make_client(http::ClientOptions options = {}) {
  auto client = http::Client::create(std::move(options));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// A sink that never stops the request: it keeps the last head it is given and appends every chunk,
// so a test can compare the whole body with seeded_bytes.
struct Collect final : http::BodySink {
  http::ResponseHead head;
  std::string body;
  // Overwritten on each call, so after a followed redirect this holds the final answer's head
  // (status 200 in FollowsHttpRedirects).
  Next on_head(const http::ResponseHead& h) override {
    head = h;
    return Next::Continue;
  }
  Next on_data(const char* data, std::size_t size) override {
    body.append(data, size);
    return Next::Continue;
  }
};

TEST(HttpClient, SendsItsUserAgentAndReadsAWholeBody) {
  TestHttpServer server;
  // A 1000-byte file made from seed 7; seeded_bytes(7, 0, 1000) rebuilds the same bytes from
  // offset 0 to compare the body with.
  server.add_file("/a.bin", 1000, 7);
  auto client = make_client();
  auto got = client->get(server.url("/a.bin"), std::chrono::seconds(5), kLimit);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, testing::seeded_bytes(7, 0, 1000));
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].user_agent, "VeltraneInstaller/1.0.1");
}

// A whole body is read up to its limit and no further: an announced length
// past it is refused before the body, and a body without a length is cut off
// as soon as it passes the limit.
TEST(HttpClient, AWholeBodyHasALimit) {
  // One case of the limit: the file's size, whether the server leaves out Content-Length, and
  // whether the body should fit in 4096 bytes.
  struct Row {
    std::string name;
    std::uint64_t size;
    bool omit_length;
    bool fits;
  };
  // Sizes sit on either side of the 4096-byte limit: 4096 fits and 4097 fails, with and without a
  // length. The 256 MiB case without a length can only pass if the client stops reading early.
  const std::vector<Row> rows = {
      {"exactly the limit", 4096, false, true},
      {"one byte more", 4097, false, false},
      {"no length, exactly the limit", 4096, true, true},
      {"no length, one byte more", 4097, true, false},
      {"no length, far more", 256u << 20, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestHttpServer server;
    FileBehaviour b;
    b.omit_length = row.omit_length;
    server.add_file("/m.json", row.size, 3, b);
    auto client = make_client();
    // The limit here is 4096, not kLimit, so the error text below names 4096.
    auto got = client->get(server.url("/m.json"), std::chrono::seconds(20), 4096);
    if (row.fits) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->body, testing::seeded_bytes(3, 0, row.size));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "the answer is larger than 4096 bytes");
    }
    // Nothing much past the limit was taken from the server.
    server.stop();
    EXPECT_LT(server.bytes_sent(), 64u << 20);
  }
}

// No file is registered at /missing, yet the result is a success carrying 404: get reports any
// status as an answer rather than as an error.
TEST(HttpClient, AnyStatusIsAnAnswer) {
  TestHttpServer server;
  auto client = make_client();
  auto got = client->get(server.url("/missing"), std::chrono::seconds(5), kLimit);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 404);
}

TEST(HttpClient, HeadGivesStatusAndHeaders) {
  TestHttpServer server;
  server.add_file("/a.bin", 12345, 1);
  auto client = make_client();
  auto head = client->head(server.url("/a.bin"), std::chrono::seconds(5));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // Header lookup ignores case ("content-length", "ACCEPT-RANGES"), and a header the answer lacks
  // gives an empty result.
  EXPECT_EQ(head->header("content-length"), "12345");
  EXPECT_EQ(head->header("ACCEPT-RANGES"), "bytes");
  EXPECT_FALSE(head->header("Content-Range"));
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].method, "HEAD");
}

// body_length gives a length only for a plain decimal Content-Length with no chunked
// Transfer-Encoding. A sign, an exponent, or a value past 64 bits (99999999999999999999 exceeds
// UINT64_MAX) gives none.
TEST(HttpClient, BodyLengthOnlyWhenExact) {
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> length;
  } rows[] = {
      {{{"Content-Length", "10"}}, 10},
      {{{"content-length", "0"}}, 0},
      {{}, std::nullopt},
      {{{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{{"Content-Length", "+10"}}, std::nullopt},
      {{{"Content-Length", "1e3"}}, std::nullopt},
      {{{"Content-Length", "99999999999999999999"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    http::ResponseHead head;
    head.headers = row.headers;
    // Each row is traced by its first header's value, or "none" when it has no headers.
    SCOPED_TRACE(row.headers.empty() ? "none" : row.headers[0].second);
    EXPECT_EQ(head.body_length(), row.length);
  }
}

TEST(HttpClient, FollowsHttpRedirects) {
  TestHttpServer server;
  server.add_file("/real.bin", 64, 3);
  // The redirect names an absolute URL on the same server, and the sink sees only the target's 200
  // and its 64 bytes.
  server.add_redirect("/moved", server.url("/real.bin"));
  auto client = make_client();
  Collect sink;
  http::StreamRequest request;
  request.url = server.url("/moved");
  auto end = client->stream(request, sink);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, http::StreamEnd::Complete);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.body, testing::seeded_bytes(3, 0, 64));
}

// A redirect to anything but http or https is refused, and marked so: the
// same request would get the same redirect. The reason names the scheme.
TEST(HttpClient, RefusesRedirectsToOtherSchemes) {
  TestHttpServer server;
  const struct {
    std::string target;
    std::string scheme;
  } rows[] = {
      {"file:///etc/hostname", "file"},
      {"FILE:///etc/hostname", "file"},
      {"ftp://127.0.0.1:9/x", "ftp"},
      {"httpx://127.0.0.1:9/x", "httpx"},
      {"https+evil://127.0.0.1:9/x", "https+evil"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    // Each row points /moved at its own target before a fresh client asks for it.
    server.add_redirect("/moved", row.target);
    auto client = make_client();
    Collect sink;
    http::StreamRequest request;
    request.url = server.url("/moved");
    auto end = client->stream(request, sink);
    ASSERT_FALSE(end);
    EXPECT_TRUE(sink.body.empty());
    // A refused redirect sets refused and not after_head: no head reached the sink, and the body
    // stayed empty.
    EXPECT_TRUE(end.error().refused);
    EXPECT_FALSE(end.error().after_head);
    EXPECT_EQ(end.error().message, "refused a redirect to a " + row.scheme +
                                       ": address (only http and https addresses are followed)");
  }
}

TEST(HttpClient, RefusesNonHttpUrls) {
  auto client = make_client();
  // A non-http URL given straight to get fails without any server involved.
  auto got = client->get("file:///etc/hostname", std::chrono::seconds(2), kLimit);
  EXPECT_FALSE(got);
}

TEST(HttpClient, SendsRangeAndReportsTheHead) {
  TestHttpServer server;
  server.add_file("/a.bin", 1000, 5);
  auto client = make_client();
  Collect sink;
  http::StreamRequest request;
  request.url = server.url("/a.bin");
  // The range is inclusive: 100-199 is 100 bytes, answered with 206 and "bytes 100-199/1000". The
  // body equals seeded_bytes from offset 100.
  request.range = "bytes=100-199";
  request.http1_only = true;
  auto end = client->stream(request, sink);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(sink.head.status, 206);
  EXPECT_EQ(sink.head.header("Content-Range"), "bytes 100-199/1000");
  EXPECT_EQ(sink.head.body_length(), 100u);
  EXPECT_EQ(sink.body, testing::seeded_bytes(5, 100, 100));
  EXPECT_EQ(server.log()[0].range, "bytes=100-199");
}

TEST(HttpClient, ACutBodyIsAnErrorAfterTheHead) {
  TestHttpServer server;
  FileBehaviour cut;
  cut.fault_times = -1;
  // The server ends the body after 300 bytes. The sink keeps exactly those, and the error is
  // marked after_head because the head had already arrived.
  cut.cut_after = 300;
  server.add_file("/a.bin", 1000, 5, cut);
  auto client = make_client();
  Collect sink;
  http::StreamRequest request;
  request.url = server.url("/a.bin");
  auto end = client->stream(request, sink);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().after_head);
  EXPECT_FALSE(end.error().refused);
  EXPECT_EQ(sink.body.size(), 300u);
}

TEST(HttpClient, AConnectionRefusedIsAnErrorBeforeTheHead) {
  int port = 0;
  {
    // The server closes when this scope ends, so its port is very likely unused when the request
    // connects and the connection is refused.
    TestHttpServer server;  // a port that was just free
    port = server.port();
  }
  auto client = make_client();
  Collect sink;
  http::StreamRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto end = client->stream(request, sink);
  ASSERT_FALSE(end);
  // The error comes before any head, is not marked refused, and still carries a message.
  EXPECT_FALSE(end.error().after_head);
  EXPECT_FALSE(end.error().refused);
  EXPECT_FALSE(end.error().message.empty());
}

TEST(HttpClient, AStalledBodyFailsAfterTheReadStall) {
  TestHttpServer server;
  FileBehaviour stall;
  stall.fault_times = -1;
  stall.stall_after = 100;
  stall.stall_for = std::chrono::seconds(20);
  server.add_file("/a.bin", 1000, 5, stall);
  http::ClientOptions options;
  // The server stalls for 20 s after 100 bytes, far longer than this 1 s read_stall, so the error
  // names 1 s and the sink holds the 100 bytes sent.
  options.read_stall = std::chrono::seconds(1);
  auto client = make_client(options);
  Collect sink;
  http::StreamRequest request;
  request.url = server.url("/a.bin");
  auto end = client->stream(request, sink);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().after_head);
  EXPECT_EQ(end.error().message, "Operation timed out: no data received for 1 s");
  EXPECT_EQ(sink.body.size(), 100u);
}

TEST(HttpClient, AbortWhenEndsAStalledBody) {
  TestHttpServer server;
  FileBehaviour stall;
  stall.fault_times = -1;
  stall.stall_after = 100;
  stall.stall_for = std::chrono::seconds(20);
  server.add_file("/a.bin", 1000, 5, stall);
  auto client = make_client();
  std::atomic<bool> cancel{false};
  // Sets the flag on its first chunk. abort_when then reads it, so the stream ends as the success
  // value Aborted instead of waiting out the 20 s stall.
  struct CancelAfterData final : http::BodySink {
    std::atomic<bool>* cancel;
    Next on_head(const http::ResponseHead&) override { return Next::Continue; }
    Next on_data(const char*, std::size_t) override {
      cancel->store(true);
      return Next::Continue;
    }
  } sink;
  sink.cancel = &cancel;
  http::StreamRequest request;
  request.url = server.url("/a.bin");
  request.abort_when = [&] { return cancel.load(); };
  auto end = client->stream(request, sink);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, http::StreamEnd::Aborted);
}

// A request that waits on a server sending nothing (a stalled body, a HEAD
// never answered) asks its abort_when about once a second; a wake makes it
// ask at once. The cancel is set a moment after one of those asks, so
// without the wake the request would go on for most of a second more.
TEST(HttpClient, AWakeMakesAWaitingRequestAskAtOnce) {
  // The same check runs twice: a stalled stream body, and a HEAD the server holds unanswered.
  for (const bool head : {false, true}) {
    SCOPED_TRACE(head ? "a HEAD never answered" : "a stalled body");
    TestHttpServer server;
    FileBehaviour stall;
    stall.fault_times = -1;
    stall.stall_after = 100;
    stall.stall_for = std::chrono::seconds(20);
    server.add_file("/a.bin", 1000, 5, stall);
    if (head) server.hold("/a.bin", "HEAD", 1);
    auto client = make_client();
    std::mutex mutex;
    std::condition_variable asked;
    bool cancel = false;
    std::vector<std::chrono::steady_clock::time_point> ask_times;
    // Records the time of each ask under the mutex and wakes the waiting test thread, then answers
    // with the current cancel flag.
    const std::function<bool()> abort_when = [&] {
      std::lock_guard lock(mutex);
      ask_times.push_back(std::chrono::steady_clock::now());
      asked.notify_all();
      return cancel;
    };
    std::optional<std::chrono::steady_clock::time_point> ended;
    std::thread request([&] {
      if (head) {
        auto got = client->head_cancellable(server.url("/a.bin"), std::chrono::seconds(30), abort_when);
        EXPECT_FALSE(got);
      } else {
        Collect sink;
        http::StreamRequest r;
        r.url = server.url("/a.bin");
        r.abort_when = abort_when;
        auto end = client->stream(r, sink);
        EXPECT_TRUE(end && *end == http::StreamEnd::Aborted);
      }
      // Written by the request thread and read only after join, which orders the two.
      ended = std::chrono::steady_clock::now();
    });
    // The request waits on the server: it has what the server sends.
    EXPECT_TRUE(head ? server.wait_requests("/a.bin", "HEAD", 1) : server.wait_all_read());
    std::chrono::steady_clock::time_point woken;
    {
      // Asks while nothing comes, about once a second (never 1.5 s apart);
      // the cancel just after one of them.
      std::unique_lock lock(mutex);
      const std::size_t before = ask_times.size();
      // Waits up to 10 s for four more asks, then checks that no two in a row came 1.5 s or more
      // apart.
      EXPECT_TRUE(asked.wait_for(lock, std::chrono::seconds(10), [&] { return ask_times.size() >= before + 4; }));
      for (std::size_t i = before + 1; i < ask_times.size(); ++i) {
        EXPECT_LT(ask_times[i] - ask_times[i - 1], std::chrono::milliseconds(1500));
      }
    }
    // The request waits for the network again (its next ask comes a second
    // after the last).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
      std::lock_guard lock(mutex);
      // The cancel is set before wake so that the ask the wake triggers already sees true.
      cancel = true;
      woken = std::chrono::steady_clock::now();
    }
    client->wake();
    request.join();
    ASSERT_TRUE(ended.has_value());
    // 400 ms is well short of the roughly 850 ms the request would wait for its next ask, so
    // passing shows the wake caused the ask.
    EXPECT_LT(*ended - woken, std::chrono::milliseconds(400));
    // Lets the held HEAD go before this row's server goes out of scope.
    server.release_hold("/a.bin");
  }
}

TEST(HttpClient, ASinkCanStopTheRequest) {
  TestHttpServer server;
  server.add_file("/a.bin", 1 << 20, 5);
  auto client = make_client();
  struct StopAtHead final : http::BodySink {
    // Stop at the head ends the stream as the success value Stopped, without taking the 1 MiB
    // body.
    Next on_head(const http::ResponseHead&) override { return Next::Stop; }
    Next on_data(const char*, std::size_t) override { return Next::Continue; }
  } sink;
  http::StreamRequest request;
  request.url = server.url("/a.bin");
  auto end = client->stream(request, sink);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, http::StreamEnd::Stopped);
}

TEST(HttpClient, ReusesIdleConnections) {
  TestHttpServer server;
  server.add_file("/a.bin", 100, 5);
  auto client = make_client();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client->get(server.url("/a.bin"), std::chrono::seconds(5), kLimit));
  }
  // Three requests made one after another share a single server connection.
  EXPECT_EQ(server.connections(), 1);
}

// Twelve requests at once need twelve connections; afterwards ten stay idle,
// so the next twelve at once open only two more.
TEST(HttpClient, KeepsAtMostTenIdleConnectionsPerHost) {
  TestHttpServer server;
  server.add_file("/a.bin", 100, 5);
  server.gate("/a.bin", 12);
  auto client = make_client();
  auto burst = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&] {
        // All twelve threads share one client and so one connection pool.
        EXPECT_TRUE(client->get(server.url("/a.bin"), std::chrono::seconds(10), kLimit));
      });
    }
    for (auto& t : threads) t.join();
  };
  burst();
  // The first burst opened twelve connections together.
  EXPECT_EQ(server.connections(), 12);
  // The gate is set again for the second burst.
  server.gate("/a.bin", 12);
  burst();
  // Ten of the first twelve connections stayed idle and were reused, so the second burst opened 12
  // − 10 = 2 more: 12 + 2 = 14.
  EXPECT_EQ(server.connections(), 14);
}

}  // namespace http_client_test
}  // namespace veltrane::installer
