// Feeds that would keep a download going for ever: a file whose copy
// changes between answers, a server that starts every answer from byte 0, a
// drip just under the rate floor, a fast start that turns into a trickle.
// Each ends within its bound, with the file placed or with a reason that
// says what the server did.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::read_text;
using testing::seeded_bytes;

class DownloadBounds : public testing::JobsFixture {
 protected:
  DownloadBounds() : JobsFixture(quick_timing()) {}

  // The job's outcome, once it has one. A download that runs past `cap`
  // requests (it would run for ever) is cancelled, and its outcome says
  // "cancelled".
  JobOutcome wait_or_cancel(const std::shared_ptr<Job>& job, const std::string& path, int cap,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); },
                                  std::chrono::milliseconds(20))) {
      if (gets(path) > cap || std::chrono::steady_clock::now() > until) {
        job->progress->cancel.store(true);
        return wait(job);
      }
    }
    return job->outcome.get();
  }
};

// One table of feeds that drop every answer after a few bytes and whose
// file changes between answers, in one stream and in segments. Each ends in
// a bounded number of GETs: placed when a SHA-256 can decide (once the
// copy has changed a second time the resumes go without If-Range and the
// digest decides, with the one download from byte 0 that a file pieced
// together gets), failed with what the server did otherwise.
TEST_F(DownloadBounds, FeedsThatDropAndChangeEndWithinTheirBound) {
  constexpr std::uint64_t kSmall = 40'000;
  constexpr std::uint64_t kLarge = fetch::kSegmentUnit;  // 48 MiB: two segments
  constexpr std::uint64_t MiB = 1 << 20;
  const struct {
    const char* name;
    std::uint64_t size;
    FileBehaviour behaviour;
    bool with_sha;
    int gets;         // GETs it takes
    bool exact;       // exactly `gets`; else at most (a segment may meet the other's
                      // answer from byte 0 before it asks)
    std::string end;  // "placed", or a regular expression of the failure after "{file}: "
  } rows[] = {
      {"one stream, a new ETag every answer", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1}, true, 6, true, "placed"},
      {"one stream, two ETags by turns", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = 2}, true, 6, true, "placed"},
      {"one stream, a Last-Modified that moves", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1, .dated_copies = true}, true, 6,
       true, "placed"},
      {"one stream, a server that ignores Range", kSmall,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = 10'000}, true, 7, true,
       "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 "
       "and none got past byte 10000; the last: read http://127\\.0\\.0\\.1:[0-9]+/[a-z0-9]+\\.bin: .+"},
      {"one stream, two copies by turns, each of its own bytes", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = 2, .copies_differ = true}, true, 12,
       true,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\); the server's "
       "copy changed 5 times during the download"},
      {"one stream without a checksum, a new ETag every answer", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1}, false, 3, true,
       "the server's copy changed 2 times during the download"},
      {"segments, a new ETag every answer", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = -1}, true, 60, false, "placed"},
      {"segments, a server that ignores Range", kLarge,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = MiB}, true, 9, false,
       "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 "
       "and none got past byte 1048576; the last: read http://127\\.0\\.0\\.1:[0-9]+/[a-z0-9]+\\.bin: .+"},
      {"segments without a checksum, a new ETag every answer", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = -1}, false, 6, false,
       "the server's copy changed [2-4] times during the download"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "feed" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 300 + n++;
    Artifact a = remote(file, row.size, seed, row.behaviour, row.with_sha);
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    const JobOutcome outcome = wait_or_cancel(job, "/" + file, 4 * row.gets + 20);
    if (row.exact) {
      EXPECT_EQ(gets("/" + file), row.gets);
    } else {
      EXPECT_LE(gets("/" + file), row.gets);
    }
    if (row.end == "placed") {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      if (outcome.ready()) {
        EXPECT_TRUE(read_text(cache_file(file)) == seeded_bytes(seed, 0, row.size));
      }
    } else {
      EXPECT_TRUE(std::regex_match(text_of(outcome), std::regex(file + ": " + row.end))) << text_of(outcome);
    }
  }
}

// The rate floor, pinned from both sides over a stretch shortened to 1 s: a
// drip at 700 bytes a second (under the floor of 1,000, above half of it)
// ends "too slow" after one stretch; one at 1,500 (over the floor, under
// twice it) goes on stretch after stretch until the file is whole; a file
// whose first 30,000 bytes come at once and the rest at 50 bytes a second
// ends after the first slow stretch, with little more than those 30,000
// bytes held: each stretch counts only its own bytes.
TEST_F(DownloadBounds, TheRateFloorHoldsFromBothSidesAndForEachStretch) {
  fetch::Timing t = timing_;
  t.rate_window = std::chrono::milliseconds(1000);
  fetch::set_timing(t);
  const struct {
    const char* name;
    std::uint64_t size;
    FileBehaviour behaviour;
    bool placed;
    std::uint64_t held_at_most;  // for a failed row
  } rows[] = {
      {"700 bytes a second", 20'000, FileBehaviour{.throttle = 700, .chunk = 35}, false, 2'000},
      {"1,500 bytes a second", 4'500, FileBehaviour{.throttle = 1'500, .chunk = 75}, true, 0},
      {"30,000 bytes at once, then 50 a second", 40'000,
       FileBehaviour{.throttle = 50, .chunk = 5, .throttle_after = 30'000}, false, 30'300},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "floor" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 400 + n++;
    Artifact a = remote(file, row.size, seed, row.behaviour);
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    // Each row ends within a few stretches; one that runs on past that is
    // cancelled and fails below.
    const JobOutcome outcome = wait_or_cancel(job, "/" + file, 1, std::chrono::seconds(15));
    EXPECT_EQ(gets("/" + file), 1);
    if (row.placed) {
      ASSERT_TRUE(outcome.ready()) << text_of(outcome);
      continue;
    }
    ASSERT_TRUE(outcome.failed()) << text_of(outcome);
    EXPECT_TRUE(std::regex_match(outcome.failed()->message,
                                 std::regex(file + ": too slow: [0-9]+ bytes/s over the last [0-9.]+ s, under "
                                                   "the floor of 1000 bytes/s")))
        << outcome.failed()->message;
    const std::uint64_t held = fs::file_size(fetch::part_path(cache_file(file)));
    EXPECT_LE(held, row.held_at_most);
    EXPECT_EQ(read_text(fetch::part_path(cache_file(file))), seeded_bytes(seed, 0, held));
  }
}

// The floor counts progress, not bytes received: after an answer from byte
// 0 the bytes that fill up again what was held bring none. With a stretch
// of no length every test of the floor measures the bytes since the last.
TEST(RateFloor, BytesThatFillUpAgainWhatWasHeldAreNoProgress) {
  fetch::Timing t;
  t.rate_window = std::chrono::milliseconds(0);
  fetch::set_timing(t);
  JobProgress progress;
  fetch::TransferWatch watch(progress);
  // Waits for the clock to move on, so that a stretch has a length.
  const auto tick = [] {
    const auto from = fetch::TransferWatch::Clock::now();
    while (fetch::TransferWatch::Clock::now() == from) {
    }
  };
  progress.done.fetch_add(10'000);
  watch.received(10'000);
  tick();
  EXPECT_FALSE(watch.too_slow());
  // The server starts again from byte 0 and sends the same 10,000 bytes.
  http::ResponseHead head;
  head.status = 200;
  watch.started_over(head);
  progress.done.store(0);
  progress.done.fetch_add(10'000);
  watch.received(10'000);
  tick();
  EXPECT_TRUE(watch.too_slow());
  fetch::set_timing(fetch::Timing{});
}

}  // namespace
}  // namespace veltrane::installer
