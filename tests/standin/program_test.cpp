// The veltrane-standin program: its ready line, a request, its end on
// SIGTERM, and its request log file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "standin/raw_client.hpp"
#include "veltrane/common/spawn.hpp"

namespace veltrane::standin {
namespace {

namespace fs = std::filesystem;

// Reads the child's standard output up to its first newline.
std::string read_line(int fd) {
  // The line is read one byte at a time, so nothing after the newline is taken from the pipe.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(StandinProgram, AnnouncesItselfServesAndEndsOnSigterm) {
  const fs::path dir = fresh_socket_dir();
  const fs::path socket = dir / "runtime.sock";
  const fs::path log = dir / "requests.log";
  process::SpawnOptions options;
  options.argv = {VELTRANE_STANDIN, "--socket", socket.string(), "--log", log.string()};
  options.stderr_mode = process::Output::Null;
  auto child = process::spawn(options);
  ASSERT_TRUE(child) << child.error();

  // Reading blocks until the program prints its ready line, so the socket is listening before the
  // first exchange.
  EXPECT_EQ(read_line(child->stdout_fd().get()), "[standin] ready: control socket " + socket.string());
  // The body {"provider":"openai","value":"sk-1"} is 36 bytes, the count the log line below shows.
  const Exchange ex = exchange_unix(socket, admin_request("POST", "/admin/keys", R"({"provider":"openai","value":"sk-1"})"));
  EXPECT_NE(ex.reply.find("\r\n\r\n{\"configured\":true,\"ok\":true,\"provider\":\"openai\"}"), std::string::npos)
      << ex.reply;
  const Exchange status = exchange_unix(socket, admin_request("GET", "/admin/status"));
  // The program starts from the demo state.
  EXPECT_NE(status.reply.find("\"running\":true"), std::string::npos) << status.reply;

  // On SIGTERM the program is expected to exit with code 0 and remove its socket file.
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  EXPECT_FALSE(fs::exists(socket));

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // One line per request, without bodies.
  EXPECT_EQ(text.str(), "POST /admin/keys (36 body bytes)\nGET /admin/status (0 body bytes)\n");
}

TEST(StandinProgram, ServesTheFabricOnAFreePortWhenAsked) {
  const fs::path dir = fresh_socket_dir();
  const fs::path socket = dir / "runtime.sock";
  process::SpawnOptions options;
  // With --fabric-port 0 a free port is picked and appended to the ready line after the prefix
  // below.
  options.argv = {VELTRANE_STANDIN, "--socket", socket.string(), "--empty", "--fabric-port", "0"};
  options.stderr_mode = process::Output::Null;
  auto child = process::spawn(options);
  ASSERT_TRUE(child) << child.error();

  const std::string line = read_line(child->stdout_fd().get());
  const std::string prefix = "[standin] ready: control socket " + socket.string() + ", fabric http://127.0.0.1:";
  // rfind(prefix, 0) == 0 checks that the line starts with the prefix.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // std::stoi reads the leading digits of what follows the prefix and stops at the first
  // non-digit.
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
  const std::string body = R"({"model":"m","messages":[]})";
  // This raw request states its content-length, so the server reads exactly the JSON body.
  const Exchange ex = exchange_tcp(port, "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\ncontent-length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_NE(ex.reply.find("\"content\":\"Hello from the stand-in fabric.\""), std::string::npos) << ex.reply;

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
}

TEST(StandinProgram, ServesTheHttpApiWithItsTokenAndKeepsTheTokenOutOfTheLog) {
  const fs::path dir = fresh_socket_dir();
  const fs::path socket = dir / "runtime.sock";
  const fs::path log = dir / "requests.log";
  process::SpawnOptions options;
  options.argv = {VELTRANE_STANDIN, "--socket", socket.string(), "--log", log.string(), "--http-port", "0",
                  "--http-token", "tok-123"};
  options.stderr_mode = process::Output::Null;
  auto child = process::spawn(options);
  ASSERT_TRUE(child) << child.error();

  const std::string line = read_line(child->stdout_fd().get());
  const std::string prefix = "[standin] ready: control socket " + socket.string() + ", http http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
  const Exchange jobs =
      exchange_tcp(port, "GET /v1/jobs HTTP/1.1\r\nHost: x\r\nauthorization: Bearer tok-123\r\n\r\n");
  // The demo jobs.
  EXPECT_NE(jobs.reply.find("\"id\":\"night-aurora\""), std::string::npos) << jobs.reply;
  // The token is sent only in the query here. The reply must start with 404 for the unknown job
  // "nope".
  const Exchange refused = exchange_tcp(port, "GET /v1/jobs/nope/events?token=tok-123&from=0 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.reply.rfind("HTTP/1.1 404 ", 0), 0u) << refused.reply;

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The logged target keeps the "?" but drops the query, and the authorization header is not
  // logged, so "tok-123" appears nowhere in the file.
  EXPECT_EQ(text.str(), "GET /v1/jobs (0 body bytes)\nGET /v1/jobs/nope/events? (0 body bytes)\n");
}

TEST(StandinProgram, TheHttpApiNeedsAToken) {
  process::SpawnOptions options;
  // --http-port without --http-token makes the program exit with code 2. No ready line is awaited;
  // wait returns once the process ends.
  options.argv = {VELTRANE_STANDIN, "--socket", (fresh_socket_dir() / "s").string(), "--http-port", "0"};
  options.stderr_mode = process::Output::Null;
  auto child = process::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 2);
}

}  // namespace
}  // namespace veltrane::standin
