// Feeds that would keep a download going for ever: a file whose copy
// changes between answers, a server that starts every answer from byte 0, a
// drip just under the rate floor, a fast start that turns into a trickle.
// Each ends within its bound, with the file placed or with a reason that
// says what the server did.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

extern char** environ;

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

  // Leaves the first `bytes` of the file made from `seed` in its part file,
  // as an earlier run that stopped there does.
  void leave_part(const std::string& file, std::uint64_t seed, std::uint64_t bytes) {
    const fs::path part = fetch::part_path(cache_file(file));
    fs::create_directories(part.parent_path());
    testing::write_text(part, seeded_bytes(seed, 0, bytes));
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
    std::string end;  // "placed", "placed from one copy" (the bytes of one of the copies
                      // its GETs met, whole), "placed as the new copy" (the bytes of copy 1
                      // whole), or a regular expression of the failure after "{file}: "
    std::uint64_t left = 0;  // bytes an earlier run left in the part file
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
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = -1}, false, 8, true,
       "the server's copy changed 7 times during the download and the link drops: 6 attempts in a row "
       "started again from byte 0 and none got past byte 10000; the last: read .+"},
      {"segments, a new ETag every answer", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = -1}, true, 60, false, "placed"},
      {"segments, a server that ignores Range", kLarge,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = MiB}, true, 9, false,
       "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 "
       "and none got past byte 1048576; the last: read http://127\\.0\\.0\\.1:[0-9]+/[a-z0-9]+\\.bin: .+"},
      {"segments without a checksum, a new ETag every answer", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = -1}, false, 12, false,
       "the server's copy changed [0-9]+ times during the download and the link drops: .+"},
      // The mark starts again once for a new copy, not at every change: a
      // server that ignores Range and names a new copy in every answer
      // brings no progress past the first.
      {"one stream, Range ignored and a new ETag every answer", kSmall,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = 10'000, .copies = -1}, true, 8, true,
       "the server's copy changed 7 times during the download and the link drops: 6 attempts in a row "
       "started again from byte 0 and none got past byte 10000; the last: read .+"},
      // An earlier run's bytes are the mark the download starts from.
      {"a rerun on a server that ignores Range, 20,000 bytes left", kSmall,
       FileBehaviour{.ignore_range = true, .fault_times = -1, .cut_after = 10'000}, true, 6, true,
       "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 "
       "and none got past byte 20000; the last: read .+",
       20'000},
      // Two backends behind one name, the same bytes under ETags of their own
      // by turns (a ranged request always carries If-Range, so the server
      // decides whether the bytes held are its copy).
      {"segments without a checksum, two backends' ETags by turns, a perfect link", 3 * kLarge,
       FileBehaviour{.copies = 2}, false, 4, false, "placed"},
      {"one stream without a checksum, two backends' ETags by turns, a dropping link", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies = 2}, false, 8, true,
       "the server's copy changed 7 times during the download and the link drops: .+"},
      {"segments without a checksum, two backends' ETags by turns, a dropping link", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = MiB, .copies = 2}, false, 12, false,
       "the server's copy changed [0-9]+ times during the download and the link drops: .+"},
      // A server whose If-Range is broken (a 200 that names the very
      // validator sent) is resumed without it.
      {"one stream, a broken If-Range", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .etag = "\"x\"", .broken_if_range = true}, true, 5,
       true, "placed"},
      {"one stream without a checksum, a broken If-Range", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .etag = "\"x\"", .broken_if_range = true}, false, 5,
       true, "placed"},
      // Without a checksum, a 206 of another copy than the bytes held is
      // never joined to them, whether or not the server honours If-Range.
      {"segments without a checksum, If-Range ignored, two copies of their own bytes", kLarge,
       FileBehaviour{.copies = 2, .copies_differ = true, .ignore_if_range = true}, false, 3, false,
       "placed from one copy"},
      {"one stream without a checksum, If-Range ignored, a new copy of its own bytes every answer, one drop",
       kSmall,
       FileBehaviour{.fault_times = 1, .cut_after = 10'000, .copies = -1, .copies_differ = true,
                     .ignore_if_range = true},
       false, 3, true, "placed from one copy"},
      // A file replaced on the server after the first answer, named only by
      // weak ETags (never sent in If-Range, so the resumes ask without it):
      // two weak ETags that differ are two copies, and the new copy's bytes
      // never join the old one's. The same feed with strong ETags, and with
      // dates, is served the same way; one weak ETag throughout is one copy,
      // resumed as any other.
      {"one stream without a checksum, weak ETags, the file replaced after the first answer, a dropping link",
       kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies_differ = true, .replaced_after = 1,
                     .weak_copies = true},
       false, 6, true, "placed as the new copy"},
      {"one stream without a checksum, strong ETags, the file replaced after the first answer, a dropping link",
       kSmall, FileBehaviour{.fault_times = -1, .cut_after = 10'000, .copies_differ = true, .replaced_after = 1},
       false, 5, true, "placed as the new copy"},
      {"one stream without a checksum, dates, the file replaced after the first answer, a dropping link", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .dated_copies = true, .copies_differ = true,
                     .replaced_after = 1},
       false, 5, true, "placed as the new copy"},
      {"segments without a checksum, weak ETags, the file replaced after the first answer", kLarge,
       FileBehaviour{.copies_differ = true, .replaced_after = 1, .weak_copies = true}, false, 3, false,
       "placed as the new copy"},
      {"one stream without a checksum, one weak ETag throughout, a dropping link", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = 10'000, .etag = "W/\"x\""}, false, 4, true, "placed"},
      // A body without Content-Length ends where the connection closes: one
      // that closes short of the file's size is a drop, resumed as any other.
      {"one stream without a checksum, no Content-Length, closed once at 10,000", kSmall,
       FileBehaviour{.omit_length = true, .fault_times = 1, .cut_after = 10'000}, false, 2, true, "placed"},
      {"one stream, no Content-Length, closed every 10,000", kSmall,
       FileBehaviour{.omit_length = true, .fault_times = -1, .cut_after = 10'000}, true, 4, true, "placed"},
      // A mismatch says that the server's copy changed from its second
      // change on, not after one.
      {"one stream, a new copy of its own bytes every answer, two drops", kSmall,
       FileBehaviour{.fault_times = 2, .cut_after = 10'000, .copies = -1, .copies_differ = true}, true, 3, true,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\); the server's "
       "copy changed 2 times during the download"},
      {"one stream, a new copy of its own bytes every answer, one drop", kSmall,
       FileBehaviour{.fault_times = 1, .cut_after = 10'000, .copies = -1, .copies_differ = true}, true, 2, true,
       "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\)"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "feed" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 300 + n++;
    Artifact a = remote(file, row.size, seed, row.behaviour, row.with_sha);
    if (row.left != 0) leave_part(file, seed, row.left);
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
        EXPECT_TRUE(holds_seeded(cache_file(file), seed, row.size));
      }
    } else if (row.end == "placed as the new copy") {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      if (outcome.ready()) {
        EXPECT_TRUE(holds_seeded(cache_file(file), seed + 1, row.size)) << "not the new copy whole";
      }
    } else if (row.end == "placed from one copy") {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      bool one_copy = false;
      for (int k = 0; outcome.ready() && k < gets("/" + file) && !one_copy; ++k) {
        one_copy = holds_seeded(cache_file(file), seed + static_cast<std::uint64_t>(k), row.size);
      }
      EXPECT_TRUE(one_copy) << text_of(outcome);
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

// The floor measures the link: every byte received counts, also bytes that
// fill up again what an answer from byte 0 dropped (the budget and the
// "does not resume" bound count what is held). Over a stretch of 1 s: a
// refill at 20 times the floor after one drop (2.5 s of bytes already held),
// and a rerun on a server that
// ignores Range (its bytes come again from byte 0), are placed, as is a rerun
// refilled at 1.5 times the floor; a drip under the floor that refills a
// rerun's bytes still ends "too slow".
TEST_F(DownloadBounds, TheRateFloorMeasuresTheLink) {
  fetch::Timing t = timing_;
  t.rate_window = std::chrono::milliseconds(1000);
  fetch::set_timing(t);
  const std::string etag = "\"same\"";
  const struct {
    const char* name;
    std::uint64_t size;
    std::uint64_t left;  // bytes an earlier run left in the part file
    FileBehaviour behaviour;
    int gets;
    bool placed;
  } rows[] = {
      {"a refill from byte 0 at 20,000 bytes a second after one drop at 50,000", 60'000, 0,
       FileBehaviour{.ignore_range = true, .throttle = 20'000, .fault_times = 1, .cut_after = 50'000, .chunk = 500,
                     .etag = etag},
       2, true},
      {"a rerun on a server without Range at 20,000 bytes a second, 30,000 bytes left", 40'000, 30'000,
       FileBehaviour{.ignore_range = true, .throttle = 20'000, .chunk = 500, .etag = etag}, 1, true},
      {"a rerun on a server without Range at 1,500 bytes a second, 3,000 bytes left", 4'500, 3'000,
       FileBehaviour{.ignore_range = true, .throttle = 1'500, .chunk = 75}, 1, true},
      {"a rerun on a server without Range at 700 bytes a second, 5,000 bytes left", 20'000, 5'000,
       FileBehaviour{.ignore_range = true, .throttle = 700, .chunk = 35}, 1, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "link" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 500 + n++;
    Artifact a = remote(file, row.size, seed, row.behaviour);
    if (row.left != 0) leave_part(file, seed, row.left);
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    const JobOutcome outcome = wait_or_cancel(job, "/" + file, row.gets, std::chrono::seconds(15));
    EXPECT_EQ(gets("/" + file), row.gets);
    if (row.placed) {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      if (outcome.ready()) {
        EXPECT_TRUE(holds_seeded(cache_file(file), seed, row.size));
      }
      continue;
    }
    EXPECT_TRUE(std::regex_match(text_of(outcome),
                                 std::regex(file + ": too slow: [0-9]+ bytes/s over the last [0-9.]+ s, under "
                                                   "the floor of 1000 bytes/s")))
        << text_of(outcome);
  }
}

// The wait after a failed request follows the bytes it received, not its
// progress: a server that ignores Range and drops every answer after
// 10,000 bytes brings no progress past the first, yet each answer brought
// bytes, so each next request goes at once. With a backoff of 5 s (a first
// counted wait of 10 s) the download ends with its reason well before one
// such wait could pass.
TEST_F(DownloadBounds, ARequestThatReceivedBytesIsFollowedAtOnce) {
  fetch::Timing t = timing_;
  t.attempt_backoff = std::chrono::milliseconds(5000);
  fetch::set_timing(t);
  Artifact a = remote("refill.bin", 40'000, 600, FileBehaviour{.ignore_range = true, .fault_times = -1,
                                                                  .cut_after = 10'000});
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  const JobOutcome outcome = wait_or_cancel(job, "/refill.bin", 20, std::chrono::seconds(9));
  EXPECT_EQ(gets("/refill.bin"), 7);
  EXPECT_TRUE(std::regex_match(text_of(outcome),
                               std::regex("refill\\.bin: the server does not resume and the link drops: .+")))
      << text_of(outcome);
}

// A download whose process is stopped (SIGSTOP, as Ctrl-Z does) for four
// stretches of the floor and then continued goes on to its end: the time
// it did not run is no measure of the link. The download runs in a child
// process (this test program again, in the role below) so that only it is
// stopped; the feed sends 2,000 bytes a second (twice the floor over a
// stretch of 1 s) and drops the first answer at 2,500 bytes, while the
// child is stopped, as a server that closes an idle connection does.
TEST_F(DownloadBounds, AStoppedAndContinuedDownloadGoesOn) {
  constexpr std::uint64_t kSize = 10'000;
  server_.add_file("/stopped.bin", kSize, 700,
                   FileBehaviour{.throttle = 2'000, .fault_times = 1, .cut_after = 2'500, .chunk = 100});
  const fs::path dest = tmp_ / "stopped.bin";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=DownloadBoundsChild.DownloadsOneFile"};
  std::vector<std::string> env = {"VELTRANE_TEST_CHILD_URL=" + server_.url("/stopped.bin"),
                                  "VELTRANE_TEST_CHILD_DEST=" + dest.string()};
  // The child runs its one test whole: no shard of a sharded run, no report
  // file of the parent's.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("GTEST_SHARD", 0) != 0 && entry.rfind("GTEST_TOTAL_SHARDS", 0) != 0 &&
        entry.rfind("GTEST_OUTPUT", 0) != 0) {
      env.push_back(entry);
    }
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  // Stopped once the body is under way, for 4 s; then continued.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.bytes_sent() < 1'000 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(server_.bytes_sent(), 1'000u);
  ::kill(child, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ::kill(child, SIGCONT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the download did not end";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's download failed (its output above)";
  EXPECT_EQ(gets("/stopped.bin"), 2);
  EXPECT_TRUE(holds_seeded(dest, 700, kSize));
}

// The child's role in the test above: one download with a stretch of 1 s
// and a gap of 1.5 s (a look at the floor comes at least once a second).
// Skipped when run on its own.
TEST(DownloadBoundsChild, DownloadsOneFile) {
  const char* url = std::getenv("VELTRANE_TEST_CHILD_URL");
  const char* dest = std::getenv("VELTRANE_TEST_CHILD_DEST");
  if (url == nullptr || dest == nullptr) GTEST_SKIP() << "the child of AStoppedAndContinuedDownloadGoesOn";
  fetch::Timing t;
  t.attempt_backoff = std::chrono::milliseconds(1);
  t.rate_window = std::chrono::milliseconds(1000);
  t.run_gap = std::chrono::milliseconds(1500);
  fetch::set_timing(t);
  auto client = http::Client::create();
  ASSERT_TRUE(client) << client.error();
  auto progress = std::make_shared<JobProgress>();
  auto fetched = fetch::fetch_file(**client, url, dest, std::nullopt, progress);
  ASSERT_TRUE(fetched) << fetched.error().text;
  ASSERT_TRUE(fetch::finalize(dest));
}

// Whether a 206 may join the bytes of the copy the part file holds, as the
// validators of the two answers say. Two ETags name one copy when their
// tags are the same, weak or strong; two that differ, weak or strong, name
// two copies, and so do two dates, and only those count as a change of the
// server's copy. An ETag on both sides decides over their dates. Without a
// SHA-256 to decide, a 206 joins only where it names the copy as the bytes
// held were named: a weak ETag proves no bytes alike, so "a" and W/"a" are
// one copy whose pieces are not joined; with one, the digest decides. A
// weak ETag is never sent in If-Range: the date is, or nothing.
TEST(CopyValidators, TwoCopiesAreToldApartWhateverTheirETagsAre) {
  const std::string day1 = "Mon, 01 Jan 2024 00:00:00 GMT";
  const std::string day2 = "Mon, 01 Jan 2024 00:00:01 GMT";
  using V = std::optional<std::string>;
  const struct {
    const char* name;
    V held_etag, held_date;      // the answer the part file started with
    V answer_etag, answer_date;  // the 206 that would go on from it
    bool checked;
    bool joins;
    std::uint32_t changes;
    V if_range;  // sent to resume the part file
  } rows[] = {
      {"the same strong ETag", "\"a\"", {}, "\"a\"", {}, false, true, 0, "\"a\""},
      {"two strong ETags", "\"a\"", {}, "\"b\"", {}, false, false, 1, "\"a\""},
      {"the same weak ETag", "W/\"a\"", {}, "W/\"a\"", {}, false, true, 0, {}},
      {"two weak ETags", "W/\"a\"", {}, "W/\"b\"", {}, false, false, 1, {}},
      {"a weak ETag, then its strong form", "W/\"a\"", {}, "\"a\"", {}, false, false, 0, {}},
      {"a strong ETag, then its weak form", "\"a\"", {}, "W/\"a\"", {}, false, false, 0, "\"a\""},
      {"a strong ETag, then its weak form, with a SHA-256 to decide", "\"a\"", {}, "W/\"a\"", {}, true, true, 0,
       "\"a\""},
      {"a weak ETag, then another strong one", "W/\"a\"", {}, "\"b\"", {}, false, false, 1, {}},
      {"two weak ETags on the same date", "W/\"a\"", day1, "W/\"b\"", day1, false, false, 1, day1},
      {"the same weak ETag on two dates", "W/\"a\"", day1, "W/\"a\"", day2, false, true, 0, day1},
      {"the same date", {}, day1, {}, day1, false, true, 0, day1},
      {"two dates", {}, day1, {}, day2, false, false, 1, day1},
      {"two weak ETags, with a SHA-256 to decide", "W/\"a\"", {}, "W/\"b\"", {}, true, true, 1, {}},
      {"no validator held", {}, {}, "W/\"b\"", {}, false, true, 0, {}},
  };
  auto answer = [](long status, const V& etag, const V& date) {
    http::ResponseHead head;
    head.status = status;
    if (etag) head.headers.emplace_back("ETag", *etag);
    if (date) head.headers.emplace_back("Last-Modified", *date);
    return head;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobProgress progress;
    fetch::TransferWatch watch(progress, {}, row.checked);
    const auto first = answer(200, row.held_etag, row.held_date);
    watch.answered(first);
    watch.started_over(first);
    EXPECT_EQ(watch.if_range(), row.if_range);
    const auto next = answer(206, row.answer_etag, row.answer_date);
    watch.answered(next);
    EXPECT_EQ(watch.went_on(next), row.joins);
    EXPECT_EQ(watch.changes(), row.changes);
  }
}

// The time the floor reads in the test below: it moves only when the test
// moves it, so that a pause is exactly as long as a row says, however busy
// the machine.
std::chrono::steady_clock::time_point g_floor_now{};
std::chrono::steady_clock::time_point floor_now() { return g_floor_now; }

// A stretch holds only time in which the program ran: a pause between two
// looks at the floor longer than `run_gap` (the process was stopped, with
// SIGSTOP or Ctrl-Z) is not measured, and a new stretch starts after it,
// also when the stop ends inside a stretch. A shorter pause, or one of
// exactly the gap, is measured. The floor is looked at many times a second
// while a request runs, so a pause of `run_gap` is no transfer's.
TEST(RateFloor, TimeInWhichTheProgramDidNotRunIsNotMeasured) {
  using std::chrono::milliseconds;
  constexpr milliseconds kGap(1000);
  constexpr milliseconds kLook(10);
  const struct {
    const char* name;
    milliseconds window;
    milliseconds pause;
    // The moment (from the start) at which the floor fails, looked at
    // every 10 ms after the pause: at once for a pause that is measured,
    // else a stretch after the pause.
    milliseconds fails_at;
  } rows[] = {
      {"a pause of 600 ms, under the gap, in a stretch of 200 ms", milliseconds(200), milliseconds(600),
       milliseconds(600)},
      {"a pause of exactly the gap, past a stretch of 200 ms", milliseconds(200), kGap, kGap},
      {"a stop of the gap and 1 ms, past a stretch of 200 ms", milliseconds(200), kGap + milliseconds(1),
       kGap + milliseconds(201)},
      {"a stop of 2.5 s, past a stretch of 200 ms", milliseconds(200), milliseconds(2500), milliseconds(2700)},
      {"a stop of 1.5 s inside a stretch of 3 s", milliseconds(3000), milliseconds(1500), milliseconds(4500)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fetch::Timing t;
    t.rate_window = row.window;
    t.run_gap = kGap;
    fetch::set_timing(t);
    JobProgress progress;
    const auto start = g_floor_now;
    fetch::TransferWatch watch(progress, {}, false, &floor_now);
    EXPECT_FALSE(watch.too_slow());
    g_floor_now += row.pause;
    // The stretch after a stop is measured as any other: no bytes in it,
    // looked at often, end it under the floor.
    while (!watch.too_slow() && g_floor_now - start < row.fails_at + milliseconds(100)) g_floor_now += kLook;
    EXPECT_TRUE(watch.too_slow());
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(g_floor_now - start).count(), row.fails_at.count());
  }
  fetch::set_timing(fetch::Timing{});
}

}  // namespace
}  // namespace veltrane::installer
