// libcurl opened at its first call (common/src/lazy_curl.cpp): nothing of it
// is mapped before, and every kind of argument (a blob and a share's lock
// functions among them) reaches it intact afterwards, against loopback
// servers of the test. A program of its own, so that no
// other test has opened the library first.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <veltrane/common/curl_global.hpp>
#include <veltrane/common/unique_fd.hpp>

namespace {

bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

// Answers one request on loopback: 200 with a body that repeats the request's
// "X-Probe" header, or 400 without it.
class OneShotServer {
 public:
  OneShotServer() {
    fd_ = veltrane::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_.get(), 1) != 0) {
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    veltrane::UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = request.find("X-Probe: ");
    std::string body;
    std::string status = "400 Bad Request";
    if (at != std::string::npos) {
      body = "probe=" + request.substr(at + 9, request.find("\r\n", at) - at - 9);
      status = "200 OK";
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  veltrane::UniqueFd fd_;
  int port_ = 0;
  std::thread thread_;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// What a share's lock functions saw: locks and unlocks of its own share
// data, and calls for any other kind of data.
struct ShareLocks {
  int locked = 0;
  int unlocked = 0;
  int stray = 0;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* locks = static_cast<ShareLocks*>(user);
  if (data == CURL_LOCK_DATA_SHARE || data == CURL_LOCK_DATA_DNS) {
    ++locks->locked;
  } else {
    ++locks->stray;
  }
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  auto* locks = static_cast<ShareLocks*>(user);
  if (data == CURL_LOCK_DATA_SHARE || data == CURL_LOCK_DATA_DNS) {
    ++locks->unlocked;
  } else {
    ++locks->stray;
  }
}

TEST(LazyCurl, OpensLibcurlAtTheFirstCallAndPassesEveryKindOfArgument) {
  EXPECT_FALSE(libcurl_mapped()) << "libcurl was mapped before its first call";

  // The URL interface.
  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(libcurl_mapped());
  EXPECT_EQ(curl_url_set(url, CURLUPART_URL, "http://user@localhost:8080/a/b?q=1#f", 0), CURLUE_OK);
  char* part = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_PORT, &part, 0), CURLUE_OK);
  EXPECT_STREQ(part, "8080");
  curl_free(part);
  EXPECT_NE(curl_url_set(url, CURLUPART_URL, "http://localhost:99999/", 0), CURLUE_OK);
  EXPECT_STRNE(curl_url_strerror(CURLUE_BAD_PORT_NUMBER), "");
  curl_url_cleanup(url);

  // A transfer: a long, an object pointer, a function pointer and a
  // curl_off_t option, a header list, and answers through pointers.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  // The shared one-time set-up, answered alike at every call.
  EXPECT_TRUE(veltrane::curl_global_ready());
  EXPECT_TRUE(veltrane::curl_global_ready());
  OneShotServer server;
  ASSERT_NE(server.port(), 0);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string body;
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: lazy");
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, address.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROXY, ""), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(1 << 20)), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "probe=lazy");
  curl_off_t received = 0;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received), CURLE_OK);
  EXPECT_EQ(received, static_cast<curl_off_t>(body.size()));
  curl_easy_reset(h);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");

  // A blob option (the certificate authorities in memory): libcurl reads
  // the blob's length, refusing one past its input limit, and its bytes,
  // which it fails to read as certificates when the transfer sets up TLS
  // (before anything is sent to the loopback server).
  h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string certificates = "not a certificate";
  curl_blob blob{certificates.data(), certificates.size(), CURL_BLOB_COPY};
  // One byte past libcurl's input limit of 8,000,000 bytes (never read).
  curl_blob too_long{certificates.data(), 8'000'001, CURL_BLOB_COPY};
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &too_long), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob), CURLE_OK);
  certificates.assign(certificates.size(), '-');  // the copy is libcurl's
  OneShotServer tls_server;
  ASSERT_NE(tls_server.port(), 0);
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls_server.port()) + "/";
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, secure.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROXY, ""), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(h), CURLE_SSL_CACERT_BADFILE);
  curl_easy_cleanup(h);

  // The multi and share interfaces; the share's lock and unlock functions
  // are called with the share's user data, here when a handle takes the
  // share and lets it go.
  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(curl_multi_wakeup(multi), CURLM_OK);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
  CURLSH* share = curl_share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
  ShareLocks locks;
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_share), CURLSHE_OK);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_share), CURLSHE_OK);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_USERDATA, &locks), CURLSHE_OK);
  h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_SHARE, share), CURLE_OK);
  EXPECT_GT(locks.locked, 0);
  EXPECT_EQ(locks.unlocked, locks.locked);
  EXPECT_EQ(locks.stray, 0);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr)), CURLE_OK);
  curl_easy_cleanup(h);
  EXPECT_EQ(locks.unlocked, locks.locked);
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
}

}  // namespace
