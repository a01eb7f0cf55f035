// The listener: one request per connection read by content-length, the
// request log, the fault switches, and the socket file's life.
#include "standin/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "standin/raw_client.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::standin {
namespace {

namespace fs = std::filesystem;

// Answers {"ok":true} to everything.
Response ok_handler(const Request&) { return json_reply(200, json{{"ok", true}}); }

constexpr const char* kOkReply =
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n"
    "{\"ok\":true}";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_socket_dir();
    socket_ = dir_ / "runtime.sock";
  }
  std::unique_ptr<Server> start(ServerOptions options = {}) {
    auto server = Server::start(UnixEndpoint{socket_}, ok_handler, std::move(options));
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }
  fs::path dir_;
  fs::path socket_;
};

TEST_F(ServerTest, ReadsTheBodyByContentLengthAndAcceptsRequestsWithoutIt) {
  auto server = start();
  const struct {
    std::string sent;
    std::string method, target, body, raw;
  } cases[] = {
      {admin_request("POST", "/admin/lanes", R"({"id":"a"})"), "POST", "/admin/lanes", R"({"id":"a"})",
       admin_request("POST", "/admin/lanes", R"({"id":"a"})")},
      // The lane log's request has no content headers at all.
      {"GET /admin/lanes/a/log?tail=20000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n", "GET",
       "/admin/lanes/a/log?tail=20000", "",
       "GET /admin/lanes/a/log?tail=20000 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n\r\n"},
      // Bytes after the announced body are not part of the request.
      {"POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\nnullEXTRA", "POST", "/x", "nu",
       "POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\nnu"},
      // A UTF-8 body is counted in bytes.
      {"POST /x HTTP/1.1\r\ncontent-length: 4\r\n\r\n\"\xC3\xA9\"", "POST", "/x", "\"\xC3\xA9\"",
       "POST /x HTTP/1.1\r\ncontent-length: 4\r\n\r\n\"\xC3\xA9\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.sent);
    server->clear_log();
    const Exchange ex = exchange_unix(socket_, row.sent);
    EXPECT_EQ(ex.reply, kOkReply);
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, row.method);
    EXPECT_EQ(log[0].target, row.target);
    EXPECT_EQ(log[0].body, row.body);
    EXPECT_EQ(log[0].raw, row.raw);
  }
  exchange_unix(socket_, admin_request("GET", "/admin/status"));
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[1].header("content-length"), "0");
  EXPECT_EQ(server->requests()[1].header("host"), "veltraned");
}

TEST_F(ServerTest, UnreadableRequestsGetAnErrorReplyAndAreNotLogged) {
  ServerOptions options;
  options.max_head_bytes = 256;
  options.max_body_bytes = 8;
  auto server = start(options);
  const struct {
    std::string sent;
    std::string reply_start;
  } cases[] = {
      {"GET /x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-type: application/json\r\ncontent-length: 48\r\nconnection: "
       "close\r\n\r\n{\"error\":\"bad_request: unreadable request line\"}"},
      {"POST /x HTTP/1.1\r\ncontent-length: ten\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\ncontent-type: application/json\r\ncontent-length: 50\r\nconnection: "
       "close\r\n\r\n{\"error\":\"bad_request: unreadable content-length\"}"},
      {"POST /x HTTP/1.1\r\ncontent-length: 9\r\n\r\n123456789", "HTTP/1.1 413 Payload Too Large\r\n"},
      {"GET /x HTTP/1.1\r\nx: " + std::string(300, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.sent.substr(0, 40));
    const Exchange ex = exchange_unix(socket_, row.sent);
    EXPECT_EQ(ex.reply.substr(0, row.reply_start.size()), row.reply_start);
  }
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(server->connections(), 4u);
}

// What the client sees under each fault switch, and whether the request
// reached the log. After each, the switch goes back to None and a request
// is answered normally (for Refuse: the socket listens again).
TEST_F(ServerTest, FaultSwitchesSpoilTheReplyAsNamed) {
  auto server = start();
  const std::string request = admin_request("GET", "/admin/status");
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n";
  const struct {
    Fault fault;
    int connect_errno;
    std::string reply;  // exactly what the client reads
    std::size_t logged;
    std::size_t connections;
  } cases[] = {
      {Fault::None, 0, kOkReply, 1, 1},
      {Fault::SplitWrites, 0, kOkReply, 1, 1},
      {Fault::HangUpMidReply, 0, head + "\r\n{\"ok\"", 1, 1},
      {Fault::NoBlankLine, 0, head, 1, 1},
      {Fault::BadStatusLine, 0,
       "HTTP/1.1 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n"
       "{\"ok\":true}",
       1, 1},
      {Fault::CloseUnread, 0, "", 0, 1},
      {Fault::Refuse, ECONNREFUSED, "", 0, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(fault_name(row.fault)));
    server->clear_log();
    ASSERT_TRUE(server->set_fault(row.fault));
    const Exchange ex = exchange_unix(socket_, request);
    EXPECT_EQ(ex.connect_errno, row.connect_errno) << std::strerror(ex.connect_errno);
    EXPECT_EQ(ex.reply, row.reply);
    EXPECT_EQ(server->requests().size(), row.logged);
    EXPECT_EQ(server->connections(), row.connections);
    if (row.fault == Fault::Refuse) {
      struct stat st{};
      ASSERT_EQ(::lstat(socket_.c_str(), &st), 0) << "the socket file stays while refusing";
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }

    ASSERT_TRUE(server->set_fault(Fault::None));
    EXPECT_EQ(exchange_unix(socket_, request).reply, kOkReply);
  }
}

// A client of its own for the switches that hold a connection: connected,
// the request written as far as the socket takes it without waiting.
struct HeldClient {
  UniqueFd fd;
  std::size_t written = 0;

  HeldClient(const fs::path& socket, std::string_view request) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
    while (written < request.size()) {
      const ssize_t n = ::send(fd.get(), request.data() + written, request.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  // Reads until `want` bytes are in (at most 30 s); what came.
  std::string read_bytes(std::size_t want) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd.get(), buf, std::min(sizeof buf, want - got.size()), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Shuts the writing side and reads to the end of the stream.
  std::string finish() {
    ::shutdown(fd.get(), SHUT_WR);
    std::string rest;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) return rest;
      rest.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Waits (at most 30 s) until `done` holds.
template <class Done>
bool server_eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The switches that hold a connection: what the client gets before it
// goes, and that the connection stays open until then.
TEST_F(ServerTest, HeldConnectionsWriteWhatTheSwitchSaysAndEndWhenTheClientGoes) {
  auto server = start();
  const std::string request = admin_request("GET", "/admin/status");
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n";
  const struct {
    Fault fault;
    std::string before_close;  // what arrives while the connection is held
    std::size_t logged;
  } cases[] = {
      {Fault::Silent, "", 1},
      {Fault::StallAfterHead, head, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(fault_name(row.fault)));
    server->clear_log();
    ASSERT_TRUE(server->set_fault(row.fault));
    HeldClient client(socket_, request);
    ASSERT_EQ(client.written, request.size());
    ASSERT_TRUE(server_eventually([&] { return server->requests().size() == row.logged; }));
    EXPECT_EQ(client.read_bytes(row.before_close.size()), row.before_close);
    EXPECT_EQ(server->open_connections(), 1u) << "held until the client goes";
    EXPECT_EQ(client.finish(), "") << "nothing more is written";
    EXPECT_TRUE(server_eventually([&] { return server->open_connections() == 0; }));
    EXPECT_EQ(server->most_open_connections(), 1u);
  }

  // HoldUnread reads nothing: a request larger than the socket's buffers
  // is taken only in part, and never reaches the log.
  server->clear_log();
  ASSERT_TRUE(server->set_fault(Fault::HoldUnread));
  const std::string big = admin_request("POST", "/admin/lanes", std::string(8 << 20, 'x'));
  HeldClient unread(socket_, big);
  EXPECT_LT(unread.written, big.size());
  ASSERT_TRUE(server_eventually([&] { return server->connections() == 1; }));
  EXPECT_EQ(unread.finish(), "");
  EXPECT_TRUE(server_eventually([&] { return server->open_connections() == 0; }));
  EXPECT_TRUE(server->requests().empty());

  ASSERT_TRUE(server->set_fault(Fault::None));
  EXPECT_EQ(exchange_unix(socket_, request).reply, kOkReply);

  // Stopping ends a held connection too.
  ASSERT_TRUE(server->set_fault(Fault::Silent));
  HeldClient held(socket_, request);
  ASSERT_TRUE(server_eventually([&] { return server->open_connections() == 1; }));
  server->stop();
  EXPECT_EQ(held.finish(), "");
}

// A drip writes the head at once and then the body a byte at a time; a
// client that goes ends it.
TEST_F(ServerTest, DripAfterHeadWritesTheBodyByteByByteUntilTheClientGoes) {
  ServerOptions fast;
  fast.drip_interval = std::chrono::milliseconds(1);
  auto server = start(fast);
  ASSERT_TRUE(server->set_fault(Fault::DripAfterHead));
  EXPECT_EQ(exchange_unix(socket_, admin_request("GET", "/admin/status")).reply, kOkReply);
  server->stop();

  ServerOptions slow;
  slow.drip_interval = std::chrono::minutes(10);
  server = start(slow);
  ASSERT_TRUE(server->set_fault(Fault::DripAfterHead));
  const std::string request = admin_request("GET", "/admin/status");
  HeldClient client(socket_, request);
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n";
  EXPECT_EQ(client.read_bytes(head.size()), head);
  EXPECT_EQ(client.finish(), "");
  EXPECT_TRUE(server_eventually([&] { return server->open_connections() == 0; })) << "the drip ended with its client";
}

TEST_F(ServerTest, ReplacesAStaleSocketFileButNotALiveOneOrAnotherFile) {
  {
    // A socket file left behind by a listener that is gone.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::exists(socket_));
  auto server = start();
  EXPECT_EQ(exchange_unix(socket_, admin_request("GET", "/x")).reply, kOkReply);

  auto second = Server::start(UnixEndpoint{socket_}, ok_handler);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a daemon already answers on " + socket_.string());

  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "x";
  auto third = Server::start(UnixEndpoint{plain}, ok_handler);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), plain.string() + " exists and is not a socket");
  EXPECT_TRUE(fs::exists(plain));
}

TEST_F(ServerTest, StopEndsIdleConnectionsAndRemovesTheSocketFile) {
  auto server = start();
  // A client that connects and sends nothing keeps its connection thread
  // waiting; stopping must still end.
  UniqueFd idle(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(::connect(idle.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Once a later connection is answered, the idle one has been accepted.
  EXPECT_EQ(exchange_unix(socket_, admin_request("GET", "/x")).reply, kOkReply);
  server->stop();
  EXPECT_FALSE(fs::exists(socket_));
  char c;
  EXPECT_EQ(::recv(idle.get(), &c, 1, 0), 0) << "the idle connection was closed";
}

TEST(ServerTcp, ServesOnALoopbackPort) {
  auto server = Server::start(TcpEndpoint{0}, ok_handler);
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  ASSERT_NE(port, 0);
  EXPECT_EQ((*server)->address(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(exchange_tcp(port, admin_request("GET", "/v1/models")).reply, kOkReply);
  EXPECT_EQ((*server)->requests().at(0).target, "/v1/models");
}

}  // namespace
}  // namespace veltrane::standin
