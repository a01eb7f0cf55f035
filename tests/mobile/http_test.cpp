// The bridge's plain HTTP side on an ephemeral loopback port: every request
// that is not an upgrade gets the page, "/exposure/" paths go to a loopback
// stub in place of the daemon, and the refusals.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bridge_fixture.hpp"
#include "loopback_http_server.hpp"
#include "mobile/page.hpp"
#include "mobile/routing.hpp"
#include "raw_phone.hpp"

namespace {

using namespace veltrane::runtime::mobile;
using veltrane::runtime::mobile::testing::BridgeFixture;
using veltrane::runtime::mobile::testing::connect_to;
using veltrane::runtime::testing::LoopbackHttpServer;
using veltrane::runtime::testing::Reply;

// Sends `request` (all of it, while also reading), then reads to the end of
// the connection. The whole answer, or what came before a reset.
std::string exchange(std::uint16_t port, const std::string& request, bool* reset = nullptr) {
  const int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  std::string answer;
  std::size_t sent = 0;
  bool eof = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!eof && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0) {
        if (reset) *reset = true;
        break;
      }
      if (n == 0) eof = true;
      answer.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    if ((p.revents & POLLOUT) && sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0) sent = request.size();
    }
    if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLIN)) break;
  }
  ::close(fd);
  return answer;
}

std::string page_answer(const std::string& page) { return page_head(page.size()) + page; }

class Http : public ::testing::Test {
 protected:
  BridgeOptions options_with(std::string upstream) {
    auto o = BridgeFixture::loopback_options();
    o.upstream_base = std::move(upstream);
    return o;
  }
};

TEST_F(Http, EveryOtherRequestGetsThePage) {
  BridgeFixture bridge;
  const std::string expected = page_answer(std::string(built_in_page()));
  const std::string big_body(100 * 1024, 'b');
  const std::string filler(kPeekBytes, 'x');
  const std::string rows[] = {
      "GET /m?code=RT-AAAA-BBBB-CCCC HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "GET /index.html HTTP/1.1\r\n\r\n",
      "GET /favicon.ico HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "not http at all\n",
      "GET /x HTTP/1.1\r\nUpgrade:websocket\r\nConnection: Upgrade\r\n\r\n",
      "GET /exposure HTTP/1.1\r\n\r\n",
      "GET /Exposure/x HTTP/1.1\r\n\r\n",
      "GET /EXPOSURE/x HTTP/1.1\r\n\r\n",
      "DELETE /anything/else HTTP/1.1\r\n\r\n",
      // a POST whose body is far over the 8 KiB read still gets the whole page
      "POST /m HTTP/1.1\r\nContent-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body,
      // an upgrade header past the first 4,096 bytes is not seen
      "GET / HTTP/1.1\r\nX-Pad: " + filler + "\r\nUpgrade: websocket\r\n\r\n",
  };
  for (const auto& request : rows) {
    SCOPED_TRACE(request.substr(0, 50));
    bool reset = false;
    EXPECT_EQ(exchange(bridge.port(), request, &reset), expected);
    EXPECT_FALSE(reset);
  }
}

TEST_F(Http, AClientThatClosesAtOnceIsHarmless) {
  BridgeFixture bridge;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(bridge.port());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer(std::string(built_in_page())));
}

TEST_F(Http, OverridePageFromTheGivenFolders) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("bridge-page-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "engine-host");
  auto options = BridgeFixture::loopback_options();
  options.page_bases = std::vector<std::filesystem::path>{dir};
  BridgeFixture bridge(options);
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer(std::string(built_in_page())));
  const std::string bytes = "<html>\xff override</html>\n";
  std::ofstream(dir / "engine-host" / "mobile.html", std::ios::binary) << bytes;
  ::chmod((dir / "engine-host" / "mobile.html").c_str(), 0644);
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer(bytes));
  std::ofstream(dir / "engine-host" / "mobile.html", std::ios::binary) << "edited";
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer("edited"));
  // writable by others: skipped, the built-in copy again
  ::chmod((dir / "engine-host" / "mobile.html").c_str(), 0666);
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer(std::string(built_in_page())));
  std::filesystem::remove_all(dir);
}

TEST_F(Http, ForwardedToTheDaemon) {
  LoopbackHttpServer daemon;
  daemon.reply("/exposure/app.js", Reply(200, {{"Content-Type", "text/javascript"}}, "console.log(1)"));
  daemon.reply("/exposure/%2e%2e/x", Reply(200, {{"Content-Type", "text/plain"}}, "dots"));
  daemon.reply("/exposure/bad-type", Reply(200, {{"Content-Type", "text/\xc3\xa9"}}, "b"));
  daemon.reply("/exposure/no-type", Reply(200, {}, "n"));
  daemon.reply("/exposure/esc%20aped%0D%0A", Reply(200, {{"Content-Type", "text/plain"}}, "enc"));
  BridgeFixture bridge(options_with("http://127.0.0.1:" + std::to_string(daemon.port())));
  const struct {
    std::string request;
    std::string answer;
  } rows[] = {
      {"GET /exposure/app.js?v=2 HTTP/1.1\r\nCookie: secret\r\n\r\n", relay_head(200, "text/javascript", 14) + "console.log(1)"},
      {"POST /exposure/app.js HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", relay_head(200, "text/javascript", 14) + "console.log(1)"},
      {"GET /exposure/%2e%2e/x HTTP/1.1\r\n\r\n", relay_head(200, "text/plain", 4) + "dots"},
      {"GET /exposure/missing HTTP/1.1\r\n\r\n", relay_head(404, "application/octet-stream", 7) + "missing"},
      {"GET /exposure/bad-type HTTP/1.1\r\n\r\n", relay_head(200, "application/octet-stream", 1) + "b"},
      {"GET /exposure/no-type HTTP/1.1\r\n\r\n", relay_head(200, "application/octet-stream", 1) + "n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request.substr(0, 40));
    EXPECT_EQ(exchange(bridge.port(), row.request), row.answer);
  }
  const auto heads = daemon.heads();
  ASSERT_EQ(heads.size(), 6u);
  // a GET without the query, the body or any of the phone's headers
  EXPECT_TRUE(heads[0].starts_with("GET /exposure/app.js HTTP/1.1\r\n")) << heads[0];
  EXPECT_EQ(heads[0].find("Cookie"), std::string::npos);
  EXPECT_TRUE(heads[1].starts_with("GET /exposure/app.js HTTP/1.1\r\n")) << heads[1];
  EXPECT_EQ(heads[1].find("Content-Length"), std::string::npos);
  EXPECT_TRUE(heads[2].starts_with("GET /exposure/%2e%2e/x HTTP/1.1\r\n")) << heads[2];
}

TEST_F(Http, RefusalsAndAnAbsentDaemon) {
  LoopbackHttpServer daemon;
  BridgeFixture bridge(options_with("http://127.0.0.1:" + std::to_string(daemon.port())));
  for (const char* path : {"/exposure/../secret", "/exposure/a..b.js"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(exchange(bridge.port(), std::string("GET ") + path + " HTTP/1.1\r\n\r\n"), not_found_response());
  }
  EXPECT_TRUE(daemon.heads().empty());

  BridgeFixture nobody;  // upstream on a closed loopback port
  EXPECT_EQ(exchange(nobody.port(), "GET /exposure/x.js HTTP/1.1\r\n\r\n"), bad_gateway_response(kUnavailableBody));
}

TEST_F(Http, UnreadableOrOversizedDaemonBodyIsBadGateway) {
  LoopbackHttpServer daemon;
  Reply cut(200, {{"Content-Type", "text/plain"}}, std::string(1000, 'c'));
  cut.close_after = 10;
  daemon.reply("/exposure/cut", cut);
  daemon.reply("/exposure/big", Reply(200, {}, std::string(5000, 'b')));
  auto options = options_with("http://127.0.0.1:" + std::to_string(daemon.port()));
  options.max_upstream_body = 4096;
  BridgeFixture bridge(options);
  EXPECT_EQ(exchange(bridge.port(), "GET /exposure/cut HTTP/1.1\r\n\r\n"), bad_gateway_response(kBadGatewayBody));
  EXPECT_EQ(exchange(bridge.port(), "GET /exposure/big HTTP/1.1\r\n\r\n"), bad_gateway_response(kBadGatewayBody));
}

// The body of a chunked answer, or nothing when it is not whole (the last
// chunk missing, or a chunk cut short).
std::optional<std::string> unchunk(std::string_view text) {
  std::string out;
  for (;;) {
    const auto line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::size_t size = std::stoul(std::string(text.substr(0, line_end)), nullptr, 16);
    text.remove_prefix(line_end + 2);
    if (text.size() < size + 2 || text.substr(size, 2) != "\r\n") return std::nullopt;
    if (size == 0) return text.size() == 2 ? std::optional<std::string>(out) : std::nullopt;
    out.append(text.substr(0, size));
    text.remove_prefix(size + 2);
  }
}

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// Bodies larger than what the bridge holds at once are relayed as they
// come: with the daemon's length when it gave one, else chunked; a small
// body of unknown length still gets its length; a body that fails once
// relaying has begun ends the connection with a reset, never a clean end.
TEST_F(Http, LargeBodiesAreRelayedAsTheyCome) {
  LoopbackHttpServer daemon;
  const std::string big = pattern(300 * 1024);
  const std::string small = pattern(1000);
  daemon.reply("/exposure/length", Reply(200, {{"Content-Type", "text/javascript"}}, big));
  Reply no_length(200, {{"Content-Type", "text/css"}}, big);
  no_length.send_length = false;
  daemon.reply("/exposure/no-length", no_length);
  Reply small_no_length(404, {{"Content-Type", "text/plain"}}, small);
  small_no_length.send_length = false;
  daemon.reply("/exposure/small-no-length", small_no_length);
  Reply cut(200, {{"Content-Type", "text/plain"}}, big);
  cut.close_after = 200 * 1024;
  daemon.reply("/exposure/cut-late", cut);
  BridgeFixture bridge(options_with("http://127.0.0.1:" + std::to_string(daemon.port())));

  EXPECT_EQ(exchange(bridge.port(), "GET /exposure/length HTTP/1.1\r\n\r\n"),
            relay_head(200, "text/javascript", big.size()) + big);
  const std::string chunked = exchange(bridge.port(), "GET /exposure/no-length HTTP/1.1\r\n\r\n");
  const std::string head = relay_chunked_head(200, "text/css");
  ASSERT_TRUE(chunked.starts_with(head)) << chunked.substr(0, 200);
  EXPECT_EQ(unchunk(std::string_view(chunked).substr(head.size())), big);
  EXPECT_EQ(exchange(bridge.port(), "GET /exposure/small-no-length HTTP/1.1\r\n\r\n"),
            relay_head(404, "text/plain", small.size()) + small);

  // (A body without a length ends where the daemon closes: it cannot be
  // cut.)
  bool reset = false;
  const std::string answer = exchange(bridge.port(), "GET /exposure/cut-late HTTP/1.1\r\n\r\n", &reset);
  EXPECT_TRUE(reset);
  EXPECT_LT(answer.size(), big.size());
  EXPECT_EQ(answer.find("bad gateway"), std::string::npos);
}

// Past the size limit a body of unknown length is cut off with a reset; one
// whose length is announced past it is refused before anything is relayed.
TEST_F(Http, ABodyPastTheLimitIsCutOff) {
  LoopbackHttpServer daemon;
  Reply endless(200, {{"Content-Type", "application/octet-stream"}}, pattern(400 * 1024));
  endless.send_length = false;
  daemon.reply("/exposure/long", endless);
  daemon.reply("/exposure/announced", Reply(200, {}, pattern(400 * 1024)));
  auto options = options_with("http://127.0.0.1:" + std::to_string(daemon.port()));
  options.max_upstream_body = 256 * 1024;
  BridgeFixture bridge(options);
  bool reset = false;
  const std::string answer = exchange(bridge.port(), "GET /exposure/long HTTP/1.1\r\n\r\n", &reset);
  EXPECT_TRUE(reset);
  EXPECT_LE(answer.size(), 256 * 1024 + 4096u);
  EXPECT_EQ(exchange(bridge.port(), "GET /exposure/announced HTTP/1.1\r\n\r\n"),
            bad_gateway_response(kBadGatewayBody));
}

// The edges of the two sizes of a forwarded body: a body that fits in one
// part of 64 KiB is answered whole, with its length, and a larger one is
// streamed (chunked when the daemon gave no length); a body of exactly the
// limit is relayed whole, one byte more is refused (announced) or cut off
// with a reset (unannounced).
TEST_F(Http, ForwardedBodiesAtTheEdgesOfPartAndLimit) {
  constexpr std::size_t kPart = 64 * 1024;
  constexpr std::size_t kLimit = 200 * 1024;
  enum class Outcome { Whole, Chunked, Refused, CutOff };
  const struct {
    std::size_t size;
    bool length;  // the daemon announces the length
    Outcome outcome;
  } rows[] = {
      {kPart - 1, false, Outcome::Whole},
      {kPart, false, Outcome::Whole},
      {kPart + 1, false, Outcome::Chunked},
      {kPart, true, Outcome::Whole},
      {kPart + 1, true, Outcome::Whole},  // streamed, under the daemon's length
      {kLimit, true, Outcome::Whole},
      {kLimit, false, Outcome::Chunked},
      {kLimit + 1, true, Outcome::Refused},
      {kLimit + 1, false, Outcome::CutOff},
  };
  LoopbackHttpServer daemon;
  for (const auto& row : rows) {
    Reply reply(200, {{"Content-Type", "text/plain"}}, pattern(row.size));
    reply.send_length = row.length;
    daemon.reply("/exposure/" + std::to_string(row.size) + (row.length ? "-length" : "-open"), reply);
  }
  auto options = options_with("http://127.0.0.1:" + std::to_string(daemon.port()));
  options.max_upstream_body = kLimit;
  BridgeFixture bridge(options);
  for (const auto& row : rows) {
    const std::string path = "/exposure/" + std::to_string(row.size) + (row.length ? "-length" : "-open");
    SCOPED_TRACE(path);
    const std::string body = pattern(row.size);
    bool reset = false;
    const std::string answer = exchange(bridge.port(), "GET " + path + " HTTP/1.1\r\n\r\n", &reset);
    switch (row.outcome) {
      case Outcome::Whole:
        EXPECT_TRUE(answer == relay_head(200, "text/plain", row.size) + body) << answer.size() << " bytes";
        EXPECT_FALSE(reset);
        break;
      case Outcome::Chunked: {
        const std::string head = relay_chunked_head(200, "text/plain");
        ASSERT_TRUE(answer.starts_with(head)) << answer.substr(0, 200);
        EXPECT_TRUE(unchunk(std::string_view(answer).substr(head.size())) == body) << answer.size() << " bytes";
        EXPECT_FALSE(reset);
        break;
      }
      case Outcome::Refused:
        EXPECT_EQ(answer, bad_gateway_response(kBadGatewayBody));
        break;
      case Outcome::CutOff:
        EXPECT_TRUE(reset);
        EXPECT_LT(answer.size(), relay_chunked_head(200, "text/plain").size() + body.size());
        EXPECT_EQ(answer.find("bad gateway"), std::string::npos);
        break;
    }
  }
}

}  // namespace

namespace {

// Reads and discards until the bridge ends the connection; false when it is
// still open at the deadline.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

}  // namespace

// A forwarding pushed out of the pool of unpaired connections lets go of
// the daemon too: the daemon's connection closes at once, not at the end of
// the fetch's time.
TEST_F(Http, AnEvictedForwardingClosesItsDaemonConnection) {
  using veltrane::runtime::mobile::testing::DaemonStandIn;
  std::atomic<int> asked{0};
  std::atomic<int> let_go{0};
  // Takes the request, answers nothing, and notes when the bridge closes.
  DaemonStandIn daemon([&](int c) {
    DaemonStandIn::read_head(c);
    ++asked;
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[256];
        if (::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          ++let_go;
          break;
        }
      }
      if (daemon.stopping()) break;
    }
    ::close(c);
  });
  auto options = options_with(daemon.base());
  options.max_connections = 1;
  BridgeFixture bridge(options);
  const int a = connect_to(bridge.port(), "127.0.0.1");
  ASSERT_GE(a, 0);
  const std::string request = "GET /exposure/slow.js HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(a, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(veltrane::runtime::mobile::testing::wait_for([&] { return asked == 1; }, std::chrono::seconds(10)));
  // A newcomer from another address takes the one place.
  const int b = connect_to(bridge.port(), "127.0.0.2");
  ASSERT_GE(b, 0);
  EXPECT_TRUE(closed_within(a, std::chrono::seconds(5)));
  EXPECT_TRUE(veltrane::runtime::mobile::testing::wait_for([&] { return let_go == 1; }, std::chrono::seconds(5)));
  ::close(a);
  ::close(b);
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(Http, SilentUnpairedAndSurplusConnectionsAreClosed) {
  auto options = BridgeFixture::loopback_options();
  options.first_bytes_timeout = std::chrono::milliseconds(300);
  options.pairing_timeout = std::chrono::milliseconds(300);
  options.max_connections = 2;
  BridgeFixture bridge(options);

  // Two peers that say nothing hold both slots; a third is closed at once.
  const int a = connect_to(bridge.port());
  const int b = connect_to(bridge.port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int c = connect_to(bridge.port());
  ASSERT_GE(c, 0);
  EXPECT_TRUE(closed_within(c, std::chrono::milliseconds(250)));
  ::close(c);
  // Their time runs out; the slots come back.
  EXPECT_TRUE(closed_within(a, std::chrono::seconds(5)));
  EXPECT_TRUE(closed_within(b, std::chrono::seconds(5)));
  ::close(a);
  ::close(b);
  EXPECT_EQ(exchange(bridge.port(), "GET / HTTP/1.1\r\n\r\n"), page_answer(std::string(built_in_page())));

  // A phone that completes the handshake but never pairs is let go.
  const int ws = connect_to(bridge.port());
  ASSERT_GE(ws, 0);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::send(ws, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
  char head[512];
  pollfd p{ws, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  const ssize_t n = ::recv(ws, head, sizeof head, 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(head, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 101"));
  EXPECT_TRUE(closed_within(ws, std::chrono::seconds(5)));
  ::close(ws);
}
