// The parsers that building a context runs over its constants.
#include "brisel/config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SemVer, ParsesVersionsAndRefusesTheRest) {
  auto v = brisel::parse_semver("1.5.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_EQ(brisel::to_string(*v), "1.5.1");
  auto pre = brisel::parse_semver("2.0.0-rc.1+build.5");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre, "rc.1");
  EXPECT_EQ(pre->build, "build.5");
  EXPECT_EQ(brisel::to_string(*pre), "2.0.0-rc.1+build.5");
  for (const char* bad : {"", "1", "1.5", "1.5.1.0", "01.5.1", "1.5.x", "1.5.1-", "1.5.1+", "v1.5.1", " 1.5.1",
                          "1..1", "1.5.1-a..b", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(brisel::parse_semver(bad));
  }
}

TEST(HttpUrl, ParsesTheDevelopmentAddressAndRefusesTheRest) {
  auto url = brisel::parse_http_url("http://localhost:1420/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 1420);
  EXPECT_EQ(url->path, "/");
  auto bare = brisel::parse_http_url("https://example.org");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->port);
  EXPECT_EQ(bare->path, "/");
  for (const char* bad : {"", "localhost:1420", "ftp://x/", "http://", "http://:80/", "http://u@h/",
                          "http://h:0/", "http://h:65536/", "http://h:x/", "http://h /", "http://h/a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(brisel::parse_http_url(bad));
  }
}

}  // namespace
