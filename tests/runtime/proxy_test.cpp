// The daemon probe (through a port seam on 127.0.0.1) and the token file.
#include "services/proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>


namespace fs = std::filesystem;
namespace proxy = veltrane::runtime::proxy;
using veltrane::runtime::RuntimeState;

namespace {

// A listener on a free port of the given loopback family; closed on scope end.
class Listener {
 public:
  // Binds a zeroed address, so the port field is 0 and the kernel picks a free port. getsockname
  // then reads back the port it chose. ok_ is true only when both bind and listen succeed, and a
  // failed socket call leaves fd_ at -1, which makes bind fail too.
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET6) {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      // The port is read even after a failed bind, so callers must check ok() before using it.
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// Must match, byte for byte, the message the probe gives when nothing answers on IPv4 loopback.
constexpr const char* kDown = "veltraned is not serving :8088 \xE2\x80\x94 sudo systemctl start veltraned";

}  // namespace

// One state serves both probes, so the last checks also show that a later "down" replaces the
// stored "ok".
TEST(DaemonProbe, UpDownAndIpv6OnlyCountsAsDown) {
  auto state = RuntimeState::create();
  {
    Listener v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    // refresh_status_on takes the port as a parameter, which lets the test probe a free port
    // instead of the fixed one.
    auto s = proxy::refresh_status_on(*state, v4.port());
    EXPECT_EQ(s.status, "ok");
    EXPECT_EQ(s.message, "veltraned is serving the Runtime API");
    EXPECT_TRUE(s.bound);
    EXPECT_GT(s.checked_at_ms, 0u);
    // The probe result is also written into the shared proxy_status, not only returned.
    EXPECT_EQ(state->proxy_status->copy().status, "ok");
  }
  Listener v6(AF_INET6);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  // Only an IPv6 listener holds this port, so the IPv4 probe is expected to report down with bound
  // false.
  auto s = proxy::refresh_status_on(*state, v6.port());
  EXPECT_EQ(s.status, "down");
  EXPECT_EQ(s.message, kDown);
  EXPECT_FALSE(s.bound);
  const std::string p = std::to_string(v6.port());
  // In the expected text the three URLs are built from the probed port, listeners is empty and
  // bindError is null, because nothing was found to list.
  EXPECT_EQ(veltrane::runtime::to_json(s).dump(),
            R"({"status":"down","message":")" + std::string(kDown) + R"(","baseUrl":"http://127.0.0.1:)" + p +
                R"(","chatUrl":"http://127.0.0.1:)" + p + R"(/v1/chat/completions","healthUrl":"http://127.0.0.1:)" +
                p + R"(/health","bound":false,"port":)" + p + R"(,"listeners":[],"bindError":null,"checkedAtMs":)" +
                std::to_string(s.checked_at_ms) + "}");
  EXPECT_EQ(state->proxy_status->copy().message, kDown);
}

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps "unset" apart from any set value, so TearDown can restore the variable exactly or
    // remove it.
    saved_ = std::getenv("VELTRANE_STATE_DIR") ? std::optional<std::string>(std::getenv("VELTRANE_STATE_DIR"))
                                              : std::nullopt;
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    // The pid in the directory name keeps concurrent test processes from sharing a token file.
    dir_ = fs::path(base ? base : "/tmp") / ("tok-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("VELTRANE_STATE_DIR", (dir_.string() + "/").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("VELTRANE_STATE_DIR", saved_->c_str(), 1);
    else ::unsetenv("VELTRANE_STATE_DIR");
    fs::remove_all(dir_);
  }
  // A temporary ofstream truncates the file, writes in binary with no newline translation, and
  // closes at the end of the statement, so the next auth_token call sees exactly this text.
  void token(const std::string& text) { std::ofstream(dir_ / "proxy-token", std::ios::binary) << text; }
  fs::path dir_;
  std::optional<std::string> saved_;
};

// auth_token is called after each rewrite and must see the new content, so it cannot keep a cached
// value.
TEST_F(TokenFile, ReadAfreshAndTrimmed) {
  EXPECT_EQ(proxy::auth_token(), "");  // missing
  token("  abc123\r\n");
  EXPECT_EQ(proxy::auth_token(), "abc123");
  token("\xE2\x80\x83tok\xC2\xA0\t");  // Unicode white space at both ends
  EXPECT_EQ(proxy::auth_token(), "tok");
  token(" \n ");
  EXPECT_EQ(proxy::auth_token(), "");
  token("bad\xFF");
  EXPECT_EQ(proxy::auth_token(), "");  // not UTF-8
  // One byte over kMaxTokenBytes is rejected whole; it is not cut down to length.
  token(std::string(proxy::kMaxTokenBytes + 1, 'a'));
  EXPECT_EQ(proxy::auth_token(), "");  // not a token
  fs::remove(dir_ / "proxy-token");
  // A directory at the token's name makes the read fail, and that failure also gives "".
  fs::create_directory(dir_ / "proxy-token");
  EXPECT_EQ(proxy::auth_token(), "");  // unreadable
}
