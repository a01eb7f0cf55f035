// Downloads from `python3 -m http.server`: no Accept-Ranges, and a Range
// request answered with the whole file and 200.
#include <gtest/gtest.h>

#include "job_harness.hpp"
#include "real_server.hpp"
#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::JobHarness;
using testing::PythonHttpServer;
using testing::read_text;
using testing::seeded_bytes;
using testing::TempDir;
using testing::write_text;

class PythonServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "www");
    auto server = PythonHttpServer::start(tmp_ / "www");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  Artifact publish(const std::string& file, std::uint64_t size, std::uint64_t seed) {
    return testing::publish_seeded(tmp_ / "www", file, server_->url("/" + file), size, seed);
  }

  TempDir tmp_;
  std::unique_ptr<PythonHttpServer> server_;
};

TEST_F(PythonServer, HeadGivesALengthButNoRanges) {
  publish("h.bin", 4321, 1);
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto head = fetch::head_probe(**client, server_->url("/h.bin"));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(*head, (fetch::HeadResult{4321, false}));
}

// Large enough to split, but the server takes no ranges: one stream.
TEST_F(PythonServer, ALargeFileComesInOneStream) {
  constexpr std::uint64_t kSize = 50'331'648;
  JobHarness harness(tmp_.path());
  const Artifact a = publish("big.bin", kSize, 2);
  const JobOutcome outcome = harness.run(a);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(harness.dest("big.bin")), seeded_bytes(2, 0, kSize));
}

// A part file from an earlier run is resumed with Range; the server answers
// with the whole file, which replaces the part file from byte 0.
TEST_F(PythonServer, AResumeAnsweredWithTheWholeBodyStartsOver) {
  constexpr std::uint64_t kSize = 3'000'000;
  JobHarness harness(tmp_.path());
  const Artifact a = publish("r.bin", kSize, 3);
  write_text(fetch::part_path(harness.dest("r.bin")), std::string(1'000'000, 'x'));
  std::shared_ptr<Job> job;
  const JobOutcome outcome = harness.run(a, &job);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(harness.dest("r.bin")), seeded_bytes(3, 0, kSize));
  EXPECT_EQ(job->progress->done.load(), kSize);
}

}  // namespace
}  // namespace veltrane::installer
