// The control-socket transport: the request text byte for byte, how each
// kind of reply is read, and every failure text.
#include "local_runtime/control_socket.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "scripted_socket_server.hpp"
#include "veltrane/common/json.hpp"

using veltrane::dump_json;
using veltrane::json;
using veltrane::local_runtime::admin;
using veltrane::local_runtime::admin_at;
using veltrane::local_runtime::control_socket_path;
using veltrane::local_runtime::status_of;
using veltrane::testing::http_reply;
using veltrane::testing::make_socket_dir;
using veltrane::testing::ScriptedSocketServer;

namespace control_socket_unit_test {

// Each test gets a fresh socket directory and a scripted server bound at runtime.sock inside it.
// dir_ is declared before server_, so it is initialized first, and server_'s initializer reads it.
class ControlSocket : public ::testing::Test {
 protected:
  std::string dir_ = make_socket_dir();
  ScriptedSocketServer server_{dir_ + "/runtime.sock"};
};

// What one request produced: the value as compact text, or the error text.
struct Outcome {
  bool ok = false;
  std::string text;
};
// Turns a result into one comparable pair, so a single row can check either a value or an error.
// Success carries the value as dump_json text and failure carries the error string.
Outcome outcome_of(const veltrane::Result<json>& r) {
  return r ? Outcome{true, dump_json(*r)} : Outcome{false, r.error()};
}

TEST_F(ControlSocket, RequestTextIsByteExact) {
  const struct {
    const char* method;
    const char* path;
    // std::nullopt sends no body and content-length 0. json(nullptr) is a real body and is sent as
    // the four bytes null.
    std::optional<json> body;
    // The whole request as the server must receive it, head and body, compared byte for byte.
    std::string expected;
  } rows[] = {
      {"GET", "/admin/status", std::nullopt,
       "GET /admin/status HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 0\r\n\r\n"},
      {"DELETE", "/admin/lanes/coder", std::nullopt,
       "DELETE /admin/lanes/coder HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 0\r\n\r\n"},
      {"POST", "/admin/app-policy", json(nullptr),
       "POST /admin/app-policy HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 4\r\n\r\nnull"},
      // Members sorted, compact, and the length counts UTF-8 bytes.
      {"POST", "/admin/setpoints", json::parse(R"({ "b" : 1, "a" : "é" })"),
       "POST /admin/setpoints HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 16\r\n\r\n{\"a\":\"é\",\"b\":1}"},
      {"GET", "/admin/receipts?limit=7", std::nullopt,
       "GET /admin/receipts?limit=7 HTTP/1.1\r\nHost: veltraned\r\nConnection: close\r\n"
       "content-type: application/json\r\ncontent-length: 0\r\n\r\n"},
  };
  // Each row scripts a 200 reply first, because the server answers only from its script. The
  // connection count taken before and after the call shows that exactly one connection was opened
  // per request.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    server_.reply(http_reply(200, "{}"));
    const std::size_t before = server_.connections();
    ASSERT_TRUE(admin_at(server_.path(), row.method, row.path, row.body));
    ASSERT_EQ(server_.connections(), before + 1);
    // requests().back() is the text the server read on the latest connection, which is the one
    // this row just made.
    EXPECT_EQ(server_.requests().back(), row.expected);
  }
}

// The rows pin how a reply is judged. A 2xx status succeeds, and a body that is not one whole JSON
// document then reads as null rather than failing. Any other status fails with the body's "error"
// string when it has one, else veltraned_error. A head with no CRLF CRLF separator fails as
// veltraned_bad_response. For example, status 300 with {"error":"moved"} gives "moved", while
// status 199 gives veltraned_error.
TEST_F(ControlSocket, RepliesAreReadAsTheirStatusAndBodySay) {
  const struct {
    const char* name;
    std::string reply;
    bool ok;
    std::string text;  // the value as compact JSON, or the error text
  } rows[] = {
      {"2xx with JSON", http_reply(200, R"({"running":true,"lanes":[]})"), true, R"({"lanes":[],"running":true})"},
      {"204 ending at the blank line", "HTTP/1.1 204 No Content\r\n\r\n", true, "null"},
      {"2xx with plain text", http_reply(200, "all good"), true, "null"},
      {"2xx with white space around JSON", http_reply(201, " \r\n\t[1,2]\n \r\n"), true, "[1,2]"},
      {"2xx with only white space", http_reply(200, " \r\n "), true, "null"},
      {"2xx cut inside the body", http_reply(200, R"({"a":)"), true, "null"},
      {"headers are not read", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[true]", true, "[true]"},
      {"chunked body is not decoded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n[1,2,3]\r\n0\r\n\r\n",
       true, "null"},
      {"invalid UTF-8 inside a string", http_reply(200, "{\"a\":\"x\xffy\"}"), true, "{\"a\":\"x\xef\xbf\xbdy\"}"},
      {"invalid UTF-8 in the head", "HTTP/1.1\xc3 200 OK\xff\xe2\x80\r\n\r\n[1]", true, "[1]"},
      {"invalid UTF-8 on the status word", "HTTP/1.1 200\xff OK\r\n\r\n[1]", false, "veltraned_error"},
      {"invalid UTF-8 cut by the separator", "HTTP/1.1 200 OK\xe2\x80\r\n\r\n[2]", true, "[2]"},
      {"Unicode white space around JSON", http_reply(200, "\xc2\xa0\v{\"a\":1}\f\xe2\x80\x80\xe3\x80\x80"), true,
       R"({"a":1})"},
      {"a NUL byte after the document", http_reply(200, std::string("{}\0{}", 5)), true, "null"},
      {"nested at the depth limit", http_reply(200, std::string(128, '[') + std::string(128, ']')), true,
       std::string(128, '[') + std::string(128, ']')},
      {"nested past the depth limit", http_reply(200, std::string(129, '[') + std::string(129, ']')), true, "null"},
      {"status +200", http_reply("+200", "1"), true, "1"},
      {"status 0200", http_reply("0200", "2"), true, "2"},
      {"status 299", http_reply(299, "3"), true, "3"},
      {"non-2xx with error string", http_reply(404, R"({"error":"lane_not_found","detail":"x"})"), false,
       "lane_not_found"},
      {"non-2xx with empty error string", http_reply(409, R"({"error":""})"), false, ""},
      {"non-2xx with error object", http_reply(404, R"({"error":{"code":"x"}})"), false, "veltraned_error"},
      {"non-2xx with invalid UTF-8 in the error", http_reply(500, "{\"error\":\"e\xc3\"}\n"), false, "e\xef\xbf\xbd"},
      {"non-2xx with a NUL byte in the error", http_reply(500, std::string("{\"error\":\"a\0\"}", 14)), false,
       "veltraned_error"},
      {"non-2xx with error number", http_reply(500, R"({"error":5})"), false, "veltraned_error"},
      {"non-2xx without body", http_reply(404, ""), false, "veltraned_error"},
      {"non-2xx with plain text", http_reply(503, "busy"), false, "veltraned_error"},
      {"non-2xx chunked", "HTTP/1.1 500 X\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n{\"error\":\"e\"}\r\n0\r\n\r\n",
       false, "veltraned_error"},
      {"status 199", http_reply(199, "{}"), false, "veltraned_error"},
      {"status 300", http_reply(300, R"({"error":"moved"})"), false, "moved"},
      {"status 2000", http_reply(2000, "{}"), false, "veltraned_error"},
      {"status -1", http_reply("-1", "{}"), false, "veltraned_error"},
      {"status 200a", http_reply("200a", "{}"), false, "veltraned_error"},
      {"status 65736 (past 16 bits)", http_reply("65736", "{}"), false, "veltraned_error"},
      {"unreadable status line", "garbage\r\n\r\n{\"error\":\"odd\"}", false, "odd"},
      {"empty status line", "\r\n\r\n[]", false, "veltraned_error"},
      {"status line without blank line", "HTTP/1.1 200 OK\r\n", false, "veltraned_bad_response"},
      {"head cut before the blank line", "HTTP/1.1 200 OK\r\ncontent-typ", false, "veltraned_bad_response"},
      {"nothing at all", "", false, "veltraned_bad_response"},
      {"LF only separators", "HTTP/1.1 200 OK\n\n{}", false, "veltraned_bad_response"},
  };
  // Every row is a GET to the same path, so only the scripted reply differs between rows.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.reply(row.reply);
    const Outcome got = outcome_of(admin_at(server_.path(), "GET", "/admin/status"));
    EXPECT_EQ(got.ok, row.ok);
    EXPECT_EQ(got.text, row.text);
  }
}

// Each way the connect can fail yields veltraned_unreachable with the start hint and the OS error
// text as "(message (os error N))". A missing file gives error 2, and a socket file with no
// listener or a regular file gives error 111.
TEST_F(ControlSocket, ConnectFailuresAreUnreachable) {
  // No socket file at all.
  const Outcome missing = outcome_of(admin_at(dir_ + "/absent.sock", "GET", "/admin/status"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "veltraned_unreachable: sudo systemctl start veltraned (No such file or directory (os error 2))");

  // A socket file that nobody listens on.
  const std::string idle = dir_ + "/idle.sock";
  // The socket is bound but never listens, so its path exists as a socket file and a connect to it
  // is refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy writes no terminator, so the zero-filled addr supplies it. This relies on the path being
  // shorter than sun_path.
  idle.copy(addr.sun_path, idle.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  const Outcome refused = outcome_of(admin_at(idle, "GET", "/admin/status"));
  ::close(fd);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "veltraned_unreachable: sudo systemctl start veltraned (Connection refused (os error 111))");

  // A plain file is not a socket.
  const std::string plain = dir_ + "/plain";
  // Creates an empty regular file through the shell; the test stops here if the command fails.
  ASSERT_EQ(std::system(("touch " + plain).c_str()), 0);
  const Outcome not_socket = outcome_of(admin_at(plain, "GET", "/admin/status"));
  EXPECT_EQ(not_socket.text,
            "veltraned_unreachable: sudo systemctl start veltraned (Connection refused (os error 111))");
  // None of the three attempts reached the scripted server, whose connection count stays at zero.
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(ControlSocket, PeerThatHangsUpEarlyGivesAnIoErrorAndNoSignal) {
  // The default action of SIGPIPE ends the process: the transport must never
  // raise it.
  auto* previous = std::signal(SIGPIPE, SIG_DFL);
  // The server reads 16 bytes and closes. The 1 MiB body keeps the client writing after that
  // close, so a plain write under SIG_DFL would end the test process instead of returning an
  // error.
  server_.hang_up_after(16);
  json big = json::object();
  big["blob"] = std::string(1 << 20, 'k');
  const Outcome cut = outcome_of(admin_at(server_.path(), "POST", "/admin/setpoints", big));
  EXPECT_FALSE(cut.ok);
  // The error text must start with "veltraned_io: " and carry an OS error number somewhere after
  // it.
  EXPECT_EQ(cut.text.rfind("veltraned_io: ", 0), 0u) << cut.text;
  EXPECT_NE(cut.text.find("(os error "), std::string::npos) << cut.text;
  ASSERT_EQ(server_.requests().size(), 1u);
  // "POST /admin/setp" is exactly the 16 bytes the server took before hanging up.
  EXPECT_EQ(server_.requests()[0], "POST /admin/setp");

  // Still alive, and the next request goes through.
  server_.reply(http_reply(200, "true"));
  const Outcome next = outcome_of(admin_at(server_.path(), "GET", "/admin/status"));
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.text, "true");
  std::signal(SIGPIPE, previous);
}

TEST_F(ControlSocket, AReplyPastTheSizeLimitIsAnIoError) {
  const std::size_t limit = std::size_t{1} << 20;  // 1 MiB
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // Exactly the limit is read; one byte more is refused, whether the peer
  // then closes or would go on sending.
  server_.reply(head + std::string(limit - head.size(), 'a'));
  auto whole = veltrane::local_runtime::round_trip(server_.path(), veltrane::local_runtime::plain_request_text("GET", "/admin/log"), limit);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), limit - head.size());

  // One byte over the limit, and 8 MiB over it, both fail with the same text.
  for (const std::size_t extra : {std::size_t{1}, std::size_t{8} << 20}) {
    server_.reply(head + std::string(limit - head.size() + extra, 'a'));
    auto over = veltrane::local_runtime::round_trip(server_.path(), veltrane::local_runtime::plain_request_text("GET", "/admin/log"), limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "veltraned_io: reply larger than the 1 MiB limit");
  }
  // A content-length changes nothing: neither one that announces a reply of
  // exactly the limit nor one past it (both numbers have seven digits).
  const std::string prefix = "HTTP/1.1 200 OK\r\ncontent-length: ";
  // The prefix is 33 bytes, plus 7 digits, plus 4 for CRLF CRLF, which makes 44. So exact is
  // 1048532, and limit*8 is 8388608. Both have seven digits, so the announcing head is 44 bytes in
  // both rounds.
  const std::size_t exact = limit - (prefix.size() + 7 + 4);
  for (const std::size_t announced : {exact, limit * 8}) {
    const std::string announcing = prefix + std::to_string(announced) + "\r\n\r\n";
    // The announcing head plus limit minus 44 plus 1 bytes is one byte past the limit, whatever
    // the header claims.
    server_.reply(announcing + std::string(limit - announcing.size() + 1, 'a'));
    auto over = admin_at(server_.path(), "GET", "/admin/log", std::nullopt, limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "veltraned_io: reply larger than the 1 MiB limit");
    // A quoted string sized so the reply totals exactly the limit. It must parse as a JSON string,
    // not as null.
    server_.reply(announcing + "\"" + std::string(limit - announcing.size() - 2, 'a') + "\"");
    auto within = admin_at(server_.path(), "GET", "/admin/log", std::nullopt, limit);
    ASSERT_TRUE(within) << within.error();
    EXPECT_TRUE(within->is_string());
  }
  // The limit used when the caller passes none.
  EXPECT_EQ(veltrane::local_runtime::kMaxReplyBytes, std::size_t{256} << 20);
}

TEST_F(ControlSocket, ALimitBelowTheFirstBufferHoldsToo) {
  // The first bytes of a reply are read into a buffer of 16 KiB: a limit
  // below it, or just above it, still holds to the byte.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  for (const std::size_t limit : {std::size_t{100}, std::size_t{16 * 1024 + 1}}) {
    SCOPED_TRACE(limit);
    // The body is a JSON string sized so that head plus text equals the limit. For a limit of 100
    // that is 100 - 19 - 2 = 79 letters.
    const std::string text = "\"" + std::string(limit - head.size() - 2, 'a') + "\"";
    server_.reply(head + text);
    auto within = admin_at(server_.path(), "GET", "/admin/log", std::nullopt, limit);
    ASSERT_TRUE(within) << within.error();
    EXPECT_EQ(within->get<std::string>().size(), limit - head.size() - 2);
    // One trailing space makes the reply limit plus 1 bytes. Only the start of the error is
    // checked, so the wording of a limit that is not 1 MiB stays open.
    server_.reply(head + text + " ");
    auto over = admin_at(server_.path(), "GET", "/admin/log", std::nullopt, limit);
    ASSERT_FALSE(over);
    // The same check is made for a limit of 100 bytes and for one of 16 KiB plus 1 byte.
    EXPECT_EQ(over.error().rfind("veltraned_io: reply larger than the ", 0), 0u) << over.error();
  }
}

TEST_F(ControlSocket, RepliesAreReadWholeWhateverTheirHeadAnnounces) {
  // The head's content-length only sizes the buffer: the reply is whatever
  // comes until the daemon closes, across reads and buffer sizes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{16 * 1024 - 60}, std::size_t{16 * 1024},
                                 std::size_t{100'000}, std::size_t{3} << 20}) {
    const std::string body = size == 0 ? std::string() : "\"" + std::string(size, 'a') + "\"";
    // The announced lengths are: none, correct, too small, too large, past any integer, and not a
    // number. None of them may change what is read.
    const std::string announced[] = {"", std::to_string(body.size()), "1", std::to_string(body.size() * 4),
                                     "99999999999999999999999", "x"};
    for (const auto& length : announced) {
      SCOPED_TRACE(std::to_string(size) + " bytes announced as " + length);
      // The x-pad header is size % 97 bytes long, which shifts where the body starts relative to
      // each read. For a size of 100000 that is 90 bytes of padding.
      const std::string reply = "HTTP/1.1 200 OK\r\n" + (length.empty() ? "" : "Content-Length: " + length + "\r\n") +
                                "x-pad: " + std::string(size % 97, 'p') + "\r\n\r\n" + body;
      server_.reply(reply);
      auto value = admin_at(server_.path(), "GET", "/admin/metrics");
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(value->is_null() ? 0 : value->get_ref<const std::string&>().size(), size);
      server_.reply(reply);
      auto raw = veltrane::local_runtime::round_trip(
          server_.path(), veltrane::local_runtime::plain_request_text("GET", "/admin/metrics"));
      ASSERT_TRUE(raw) << raw.error();
      // The head excludes its 4-byte CRLF CRLF separator, so the head, the separator and the body
      // add back up to the whole reply sent.
      EXPECT_EQ(raw->head.size() + 4 + raw->body.size(), reply.size());
      EXPECT_EQ(raw->body, body);
    }
  }
}

TEST_F(ControlSocket, SocketPathComesFromTheEnvironmentEachTime) {
  ::setenv("VELTRANE_CONTROL_SOCKET", "/some/where.sock", 1);
  EXPECT_EQ(control_socket_path(), "/some/where.sock");
  ::setenv("VELTRANE_CONTROL_SOCKET", "", 1);
  EXPECT_EQ(control_socket_path(), "");
  ::setenv("VELTRANE_CONTROL_SOCKET", "/bad\xff.sock", 1);
  // A value holding an invalid UTF-8 byte falls back to /run/veltrane/runtime.sock, but an empty
  // value is returned as it is.
  EXPECT_EQ(control_socket_path(), "/run/veltrane/runtime.sock");
  ::unsetenv("VELTRANE_CONTROL_SOCKET");
  EXPECT_EQ(control_socket_path(), "/run/veltrane/runtime.sock");

  // An empty value does not fall back: the connect fails.
  ::setenv("VELTRANE_CONTROL_SOCKET", "", 1);
  const Outcome empty = outcome_of(admin("GET", "/admin/status"));
  EXPECT_FALSE(empty.ok);
  // Only the prefix is pinned, since the OS error for connecting to an empty path is left open.
  EXPECT_EQ(empty.text.rfind("veltraned_unreachable: sudo systemctl start veltraned (", 0), 0u) << empty.text;

  ::setenv("VELTRANE_CONTROL_SOCKET", server_.path().c_str(), 1);
  server_.reply(http_reply(200, R"({"x":1})"));
  const Outcome through_env = outcome_of(admin("GET", "/admin/status"));
  EXPECT_TRUE(through_env.ok);
  EXPECT_EQ(through_env.text, R"({"x":1})");
  // Only the call through the environment reached the server; the empty-path attempt did not.
  EXPECT_EQ(server_.connections(), 1u);
}

// The deadlines' setting: each name on its own, the rest kept; anything
// that is not a name with a whole number of milliseconds in range is
// ignored, near misses included.
TEST(ControlSocketDeadlineSetting, EachNameSetsItsOwnDeadline) {
  using veltrane::local_runtime::Deadlines;
  using veltrane::local_runtime::parse_deadlines;
  using veltrane::local_runtime::Wait;
  using ms = std::chrono::milliseconds;
  // With an empty setting the defaults are connect 5000, write 10000, read 10000 and whole 30000
  // milliseconds. Items are split on commas, and empty items are skipped. A later repeat of a name
  // wins: read=300,read=700 gives 700. Accepted values run from 1 to 86400000.
  const struct {
    const char* setting;
    long long connect, write, read, whole;
  } rows[] = {
      {"", 5000, 10000, 10000, 30000},
      {"read=300", 5000, 10000, 300, 30000},
      {"connect=1,write=2,read=3,whole=4", 1, 2, 3, 4},
      {"whole=86400000", 5000, 10000, 10000, 86400000},
      {"read=300,read=700", 5000, 10000, 700, 30000},
      {"read=300,,whole=900,", 5000, 10000, 300, 900},
      // Near misses: each is ignored, and the item after it still counts.
      {"read=0,whole=900", 5000, 10000, 10000, 900},
      {"read=-5,whole=900", 5000, 10000, 10000, 900},
      {"read=+5,whole=900", 5000, 10000, 10000, 900},
      {"read=5ms,whole=900", 5000, 10000, 10000, 900},
      {"read=5.5,whole=900", 5000, 10000, 10000, 900},
      {"read= 5,whole=900", 5000, 10000, 10000, 900},
      {" read=5,whole=900", 5000, 10000, 10000, 900},
      {"READ=5,whole=900", 5000, 10000, 10000, 900},
      {"reads=5,whole=900", 5000, 10000, 10000, 900},
      {"rea=5,whole=900", 5000, 10000, 10000, 900},
      {"read,whole=900", 5000, 10000, 10000, 900},
      {"read=,whole=900", 5000, 10000, 10000, 900},
      {"read=86400001,whole=900", 5000, 10000, 10000, 900},
      {"read=99999999999999999999,whole=900", 5000, 10000, 10000, 900},
      {"read=5;whole=900", 5000, 10000, 10000, 30000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    const Deadlines d = parse_deadlines(row.setting);
    EXPECT_EQ(d.connect, ms(row.connect));
    EXPECT_EQ(d.write, ms(row.write));
    EXPECT_EQ(d.read, ms(row.read));
    EXPECT_EQ(d.whole, ms(row.whole));
  }
  // Long work waits for its answer up to the work deadline, in all.
  const Deadlines work = parse_deadlines("read=300,whole=900", Wait::LongWork);
  // For long work, read and whole both become kWorkDeadline and the read= and whole= items are
  // ignored. Connect keeps its default.
  EXPECT_EQ(work.read, veltrane::local_runtime::kWorkDeadline);
  EXPECT_EQ(work.whole, veltrane::local_runtime::kWorkDeadline);
  EXPECT_EQ(work.connect, ms(5000));
  const Deadlines shortened = parse_deadlines("read=300,work=1200", Wait::LongWork);
  // work=1200 replaces both read and whole for long work. The read=300 item does not apply.
  EXPECT_EQ(shortened.read, ms(1200));
  EXPECT_EQ(shortened.whole, ms(1200));
  EXPECT_EQ(parse_deadlines("work=1200").read, ms(10000)) << "work sets only long work's deadlines";

  // The program's setting, read afresh on every call.
  ::setenv("VELTRANE_CONTROL_SOCKET_DEADLINES", "read=300", 1);
  // deadlines() reads VELTRANE_CONTROL_SOCKET_DEADLINES on each call, so a changed or removed
  // value takes effect at once.
  EXPECT_EQ(veltrane::local_runtime::deadlines().read, ms(300));
  ::setenv("VELTRANE_CONTROL_SOCKET_DEADLINES", "read=400", 1);
  EXPECT_EQ(veltrane::local_runtime::deadlines().read, ms(400));
  ::unsetenv("VELTRANE_CONTROL_SOCKET_DEADLINES");
  EXPECT_EQ(veltrane::local_runtime::deadlines().read, ms(10000));
}

// status_of reads the second white-space separated word as an unsigned 16-bit number and gives 0
// when that fails. A leading plus is accepted, and a no-break space counts as white space. Values
// past 65535, a minus sign, a lone plus and the letter O in place of a zero all give 0.
TEST(StatusWord, SecondWhiteSpaceWordAsUnsigned16) {
  const struct {
    const char* head;
    unsigned expected;
  } rows[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 404 Not Found\r\nx: y", 404},
      {"  HTTP/1.1\t\t503  ", 503},
      {"HTTP/1.1 +204", 204},
      {"HTTP/1.1 65535", 65535},
      {"HTTP/1.1 65536", 0},
      {"HTTP/1.1 -1", 0},
      {"HTTP/1.1 +", 0},
      {"HTTP/1.1 2O0", 0},
      {"HTTP/1.1", 0},
      {"", 0},
      {"HTTP/1.1\xc2\xa0" "201", 201},  // no-break space separates too
  };
  // Each head is passed as it is, with no HTTP framing around it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    EXPECT_EQ(status_of(row.head), row.expected);
  }
}

}  // namespace control_socket_unit_test
