// Downloads from a real nginx on loopback: true byte ranges, HEAD and 416.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "job_harness.hpp"
#include "real_server.hpp"
#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::JobHarness;
using testing::NginxServer;
using testing::read_text;
using testing::seeded_bytes;
using testing::TempDir;
using testing::write_text;

// Runs each test against a fresh nginx serving tmp_/www, and skips the test when nginx is not
// installed.
class Nginx : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::program().empty()) GTEST_SKIP() << "nginx is not installed";
    fs::create_directories(tmp_ / "www");
    auto server = NginxServer::start(tmp_ / "www", tmp_ / "nginx");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Writes a seeded file of size bytes into the served directory and returns an artifact pointing
  // at its URL.
  Artifact publish(const std::string& file, std::uint64_t size, std::uint64_t seed) {
    return testing::publish_seeded(tmp_ / "www", file, server_->url("/" + file), size, seed);
  }

  // The access log lines for `file`: `METHOD URI "RANGE" STATUS BYTES`.
  std::vector<std::string> log_for(const std::string& file) const {
    std::vector<std::string> out;
    std::istringstream in(server_->access_log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(" /" + file + " ") != std::string::npos) out.push_back(line);
    }
    // Sorting puts GET lines before HEAD lines and orders ranges by their text, whatever order the
    // requests arrived in.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(Nginx, HeadGivesLengthAndRanges) {
  publish("h.bin", 123'456, 1);
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto head = fetch::head_probe(**client, server_->url("/h.bin"));
  ASSERT_TRUE(head) << head.error();
  // 123,456 bytes, with ranges accepted.
  EXPECT_EQ(*head, (fetch::HeadResult{123'456, true}));
  auto missing = fetch::head_probe(**client, server_->url("/none.bin"));
  ASSERT_FALSE(missing);
  // A missing file fails the probe with an error naming the HEAD URL and the status.
  EXPECT_EQ(missing.error(), "HEAD " + server_->url("/none.bin") + ": HTTP 404");
}

TEST_F(Nginx, ALargeFileComesInTwoRanges) {
  constexpr std::uint64_t kSize = 50'331'648;
  JobHarness harness(tmp_.path());
  const Artifact a = publish("big.bin", kSize, 2);
  const JobOutcome outcome = harness.run(a);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(harness.dest("big.bin")), seeded_bytes(2, 0, kSize));
  EXPECT_EQ(read_text(fetch::ok_path(harness.dest("big.bin"))), *a.sha256);
  const auto lines = log_for("big.bin");
  ASSERT_EQ(lines.size(), 4u);  // the URL choice's HEAD, the probe's HEAD, two ranges
  // Two 25,165,824-byte ranges, both answered 206; the HEAD lines sort after the GETs.
  EXPECT_EQ(lines[0], "GET /big.bin \"bytes=0-25165823\" 206 25165824");
  EXPECT_EQ(lines[1], "GET /big.bin \"bytes=25165824-50331647\" 206 25165824");
  // Only the start of the line is compared, since the rest holds the byte count.
  EXPECT_EQ(lines[2].rfind("HEAD /big.bin \"-\" 200", 0), 0u);
}

// A single stream resumes: 206 appends the rest, 416 finds the part file
// already whole.
TEST_F(Nginx, SingleStreamResume) {
  constexpr std::uint64_t kSize = 3'000'000;
  const struct {
    const char* name;
    std::uint64_t have;
    std::string line;
  } rows[] = {
      {"206", 1'000'000, "GET /r0.bin \"bytes=1000000-\" 206 2000000"},
      {"416", kSize, "GET /r1.bin \"bytes=3000000-\" 416"},
  };
  // One harness serves both rows, and each row uses its own file.
  JobHarness harness(tmp_.path());
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "r" + std::to_string(n++) + ".bin";
    const Artifact a = publish(file, kSize, 3);
    // The part file holds the first have bytes of the same seeded content.
    write_text(fetch::part_path(harness.dest(file)), seeded_bytes(3, 0, row.have));
    const JobOutcome outcome = harness.run(a);
    ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
    EXPECT_EQ(read_text(harness.dest(file)), seeded_bytes(3, 0, kSize));
    const auto lines = log_for(file);
    ASSERT_FALSE(lines.empty());
    // For 206 the server sends the remaining 2,000,000 bytes; for 416 it sends nothing, and the
    // part file becomes the file as it is.
    EXPECT_EQ(lines.front().rfind(row.line, 0), 0u) << lines.front();
  }
}

// The client trusts what SSL_CERT_FILE or SSL_CERT_DIR name: a server with
// a certificate of our own is reached through either, and refused without.
TEST_F(Nginx, HttpsTrustsTheCertificatesTheEnvironmentNames) {
  const fs::path certs = tmp_ / "certs";
  fs::create_directories(certs);
  process::SpawnOptions make;
  make.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
               "-keyout", (tmp_ / "key.pem").string(), "-out", (certs / "ours.pem").string()};
  auto made = process::run(make, std::chrono::seconds(30));
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  process::SpawnOptions rehash;
  // openssl rehash adds the hash-named links that lookup through SSL_CERT_DIR relies on.
  rehash.argv = {"openssl", "rehash", certs.string()};
  auto hashed = process::run(rehash, std::chrono::seconds(30));
  ASSERT_TRUE(hashed && hashed->status.success()) << (hashed ? hashed->err : hashed.error());

  // A second nginx that serves the same directory over TLS with that certificate.
  auto tls = NginxServer::start(tmp_ / "www", tmp_ / "nginx-tls", "",
                                testing::TlsFiles{certs / "ours.pem", tmp_ / "key.pem"});
  ASSERT_TRUE(tls) << tls.error();
  write_text(tmp_ / "www" / "s.bin", "secure");
  const std::string url = (*tls)->url("/s.bin");
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  const struct {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    bool trusted;
  } rows[] = {
      {"neither", std::nullopt, std::nullopt, false},
      {"SSL_CERT_FILE", (certs / "ours.pem").string(), std::nullopt, true},
      {"SSL_CERT_DIR", std::nullopt, certs.string(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ScopedEnv env;
    // Each row sets both variables to its own values or none before creating a new client.
    env.set("SSL_CERT_FILE", row.file).set("SSL_CERT_DIR", row.dir);
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    auto got = (*client)->get(url, std::chrono::seconds(10), 1u << 20);
    if (row.trusted) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, "secure");
    } else {
      // With neither variable set, the self-signed certificate is not trusted and the GET fails.
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace veltrane::installer
