/*
 * Drives download jobs end to end against a local test HTTP server. Each test builds an engine
 * from components and their artifacts, starts a job, waits for its outcome, and then checks
 * several things: the cache files, the Range headers the server logged, the bytes it sent and the
 * engine's log events. Large files come in segments, with a state record beside a part file, and
 * small ones come in one stream; both resume from what the part file holds. A finished download is
 * checked against its SHA-256, renamed into place and marked by an ok file, and its part and state
 * files are removed. Other tests cover mirror fallback, retries, cancellation, background jobs
 * waiting on foreground ones, checksum rules for program packages, and sources that need no
 * download.
 */
#include "veltrane/installer/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::read_text;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::seeded_bytes;
using testing::TempDir;
using testing::TestHttpServer;
using testing::write_text;

// 1 << 20 is 1,048,576 bytes, so 60 * MiB below is 62,914,560.
constexpr std::uint64_t MiB = 1 << 20;

// Builds the shared jobs fixture with quick_timing(); DroppingFeed below overrides parts of that
// timing.
class Jobs : public testing::JobsFixture {
 protected:
  Jobs() : JobsFixture(quick_timing()) {}
};

// Sorts a copy so range lists compare equal whatever order the concurrent segment requests reached
// the server in.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(Jobs, ALargeFileComesInSegmentsAndIsCheckedAndRenamed) {
  constexpr std::uint64_t kSize = 60 * MiB;
  // Seed 11 fixes the content, so holds_seeded and the checksum can be checked afterwards.
  auto e = engine({component("big", {remote("big.bin", kSize, 11)})});
  auto job = start_one(e, "big");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  const fs::path dest = cache_file("big.bin");
  EXPECT_EQ(outcome.ready()->path, dest);
  EXPECT_TRUE(outcome.ready()->movable);
  EXPECT_TRUE(holds_seeded(dest, 11, kSize));
  // Once the file is verified, the ok file beside the destination holds the manifest's digest; the
  // part and state files must be gone after the rename.
  EXPECT_EQ(read_text(fetch::ok_path(dest)), job->artifact.sha256.value());
  EXPECT_FALSE(fs::exists(fetch::part_path(dest)));
  EXPECT_FALSE(fs::exists(fetch::state_path(dest)));
  // 60 MiB splits into two 30 MiB segments, 0..31,457,279 and 31,457,280..62,914,559, each
  // 31,457,280 bytes long.
  EXPECT_EQ(sorted(get_ranges("/big.bin")),
            (std::vector<std::string>{"bytes=0-31457279", "bytes=31457280-62914559"}));
  // done, total and verified all reach the full size, and the phase stays fetching even though the
  // outcome is ready.
  EXPECT_EQ(job->progress->done.load(), kSize);
  EXPECT_EQ(job->progress->total.load(), kSize);
  EXPECT_EQ(job->progress->verified.load(), kSize);
  EXPECT_EQ(job->phase(), Phase::fetching);
}

TEST_F(Jobs, ASmallFileComesInOneStream) {
  auto e = engine({component("small", {remote("small.bin", 1'000'000, 12)})});
  auto job = start_one(e, "small");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(cache_file("small.bin")), seeded_bytes(12, 0, 1'000'000));
  // "-" is how the log records a GET without a Range header: one request for all 1,000,000 bytes.
  EXPECT_EQ(get_ranges("/small.bin"), (std::vector<std::string>{"-"}));
}

TEST_F(Jobs, CancelledAtFortyPercentThenResumedAsksOnlyForTheMissingBytes) {
  constexpr std::uint64_t kSize = 60 * MiB;
  FileBehaviour slow;
  slow.throttle = 30 * MiB;  // per answer: about a second for the file
  Artifact a = remote("big.bin", kSize, 13, slow);
  const fs::path dest = cache_file("big.bin");
  {
    auto e = engine({component("big", {a})});
    auto job = start_one(e, "big");
    // Polls until 40% (25,165,824 of 62,914,560 bytes) is done, or stops early if the job has
    // already finished, so the loop cannot spin forever.
    while (job->progress->done.load() < kSize * 4 / 10 && job->outcome.get().pending()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Cancelling fails the job but leaves the part file and the segment record for the next run.
    job->progress->cancel.store(true);
    const JobOutcome outcome = wait(job);
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.failed()->message, "big.bin: cancelled");
  }
  ASSERT_TRUE(fs::exists(fetch::part_path(dest)));
  auto record = fetch::read_seg_state(read_text(fetch::state_path(dest)));
  ASSERT_TRUE(record) << record.error();
  // On resume, each unfinished segment must be asked for from start + done up to its end; these
  // ranges are what the second run should request.
  ASSERT_EQ(record->segs.size(), 2u);
  std::vector<std::string> expected;
  std::uint64_t kept = 0;
  for (const auto& s : record->segs) {
    kept += s.done;
    if (s.done < s.length()) {
      expected.push_back("bytes=" + std::to_string(s.start + s.done) + "-" + std::to_string(s.end));
    }
  }
  // The segments may have progressed unevenly, so the kept total is only bounded to between a
  // quarter and three quarters of the file.
  EXPECT_GT(kept, kSize / 4);
  EXPECT_LT(kept, kSize * 3 / 4);

  // Drops the throttle so the resumed run finishes quickly.
  server_.set_behaviour("/big.bin", FileBehaviour{});
  // The cancelled run's answers may still be writing into closed sockets.
  ASSERT_TRUE(server_.wait_bodies_sent());
  // Clearing the log and reading bytes_sent here limit the checks below to the resumed run alone.
  server_.clear_log();
  const std::uint64_t before = server_.bytes_sent();
  auto e = engine({component("big", {a})});
  auto job = start_one(e, "big");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(sorted(get_ranges("/big.bin")), sorted(expected));
  // The resumed run sends exactly the missing bytes and none of the kept ones again.
  EXPECT_EQ(server_.bytes_sent() - before, kSize - kept);
  EXPECT_TRUE(holds_seeded(dest, 13, kSize));
  EXPECT_EQ(read_text(fetch::ok_path(dest)), a.sha256.value());
}

TEST_F(Jobs, AStaleRecordMeansAFreshStart) {
  // 50,331,648 bytes is 48 MiB, which makes two segments of 25,165,824 bytes.
  constexpr std::uint64_t kSize = 50'331'648;
  Artifact a = remote("big.bin", kSize, 14);
  const fs::path dest = cache_file("big.bin");
  // A record for another mirror over a part file of the right length.
  write_filler(fetch::part_path(dest), kSize);
  write_text(fetch::state_path(dest),
             R"({"url":"http://127.0.0.1:9/other","total":50331648,"segs":[[0,25165823,25165824],[25165824,50331647,25165824]]})");
  auto e = engine({component("big", {a})});
  const JobOutcome outcome = wait(start_one(e, "big"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  // Both whole segments are requested, so nothing of the record or the part file was reused.
  EXPECT_EQ(sorted(get_ranges("/big.bin")),
            (std::vector<std::string>{"bytes=0-25165823", "bytes=25165824-50331647"}));
  EXPECT_TRUE(holds_seeded(dest, 14, kSize));
}

// A single stream resumes from the part file: 206 appends, 200 starts over,
// 416 finds the part file already complete.
TEST_F(Jobs, SingleStreamResumeAnswers) {
  constexpr std::uint64_t kSize = 2'000'000;
  // Each row gives the server's behaviour, how many bytes the part file holds beforehand, the one
  // Range expected and the body bytes the server should send.
  const struct {
    const char* name;
    FileBehaviour behaviour;
    std::uint64_t have;
    std::string range;
    std::uint64_t sent;
  } rows[] = {
      {"206", FileBehaviour{.accept_ranges = false}, 500'000, "bytes=500000-", kSize - 500'000},
      {"200", FileBehaviour{.accept_ranges = false, .ignore_range = true}, 500'000,
       "bytes=500000-", kSize},
      {"416", FileBehaviour{.accept_ranges = false}, kSize, "bytes=2000000-", 0},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "resume" + std::to_string(n++) + ".bin";
    Artifact a = remote(file, kSize, 15, row.behaviour);
    const fs::path dest = cache_file(file);
    std::string prefix = seeded_bytes(15, 0, row.have);
    // For the 200 row the prefix is filler: a full 200 answer must replace it, so holds_seeded
    // fails if the client appends to it instead.
    if (row.behaviour.ignore_range) prefix.assign(row.have, 'x');
    write_text(fetch::part_path(dest), prefix);
    const std::uint64_t before = server_.bytes_sent();
    auto e = engine({component("c", {a})});
    const JobOutcome outcome = wait(start_one(e, "c"));
    ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
    EXPECT_EQ(get_ranges("/" + file), (std::vector<std::string>{row.range}));
    // 206 sends 2,000,000 - 500,000 = 1,500,000 bytes; 200 sends the whole 2,000,000; 416 sends
    // nothing.
    EXPECT_EQ(server_.bytes_sent() - before, row.sent);
    EXPECT_TRUE(holds_seeded(dest, 15, kSize));
  }
}

TEST_F(Jobs, AnUnreachableFeedFallsOverToTheMirrorAndSaysSo) {
  Artifact a = remote("m.bin", 100'000, 16);
  // The main URL points at a path the server does not have, and the mirror list puts an empty
  // entry ahead of the working mirror.
  a.url = server_.url("/not-there/m.bin");
  a.mirrors = {"", server_.url("/m.bin")};
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(cache_file("m.bin")), seeded_bytes(16, 0, 100'000));
  // No GET is logged for the missing URL, so it was ruled out before any download started.
  EXPECT_TRUE(get_ranges("/not-there/m.bin").empty());
  const auto logs = sink_->events("engine:log");
  // Exactly one info line, tagged with the component, reports the switch to the mirror.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].payload["text"], "m.bin not on the Veltrane feed \u2014 using its upstream mirror");
  EXPECT_EQ(logs[0].payload["level"], "info");
  EXPECT_EQ(logs[0].payload["comp"], "comp");
}

TEST_F(Jobs, WhenNoUrlAnswersTheFirstIsUsedAnyway) {
  FileBehaviour no_head;
  // The server refuses HEAD and the mirror path is missing, so no URL can be confirmed.
  no_head.refuse_head = true;
  Artifact a = remote("h.bin", 100'000, 17, no_head);
  a.mirrors = {server_.url("/not-there")};
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  // Falling back to the first URL logs nothing, and that URL is fetched in one plain stream.
  EXPECT_TRUE(sink_->events("engine:log").empty());
  EXPECT_EQ(get_ranges("/h.bin"), (std::vector<std::string>{"-"}));
}

TEST_F(Jobs, AChecksumMismatchRemovesTheFiles) {
  Artifact a = remote("bad.bin", 100'000, 18);
  // Sixty-four 'A's with blanks around them can never match; the failure message quotes the
  // manifest value as written, blanks included.
  a.sha256 = "  " + std::string(64, 'A') + " ";
  auto e = engine({component("comp", {a})});
  auto job = start_one(e, "comp");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.failed()->message, "bad.bin: checksum mismatch for bad.bin (expected   " +
                                           std::string(64, 'A') + " , got " +
                                           digest_of(18, 100'000) + ")");
  const fs::path dest = cache_file("bad.bin");
  // After a mismatch neither the part file nor the destination remains.
  EXPECT_FALSE(fs::exists(fetch::part_path(dest)));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Jobs, ADigestInUpperCaseWithBlanksMatches) {
  Artifact a = remote("ok.bin", 100'000, 19);
  std::string upper = *a.sha256;
  // Uppercases every hex digit of the real digest and then adds blanks and a newline; the match
  // shows that case and surrounding whitespace are ignored, and the ok file holds the plain
  // digest.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  a.sha256 = " " + upper + "\n";
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  EXPECT_EQ(read_text(fetch::ok_path(cache_file("ok.bin"))), digest_of(19, 100'000));
}

// Without a HEAD the manifest's size is expected. A longer part file can
// never become the file and is removed; a shorter one stays for resuming.
TEST_F(Jobs, SizeMismatch) {
  // served is the size of the server's file, 10 bytes more or less than the manifest's 1,000,000;
  // part_kept says whether the part file survives the failure.
  const struct {
    const char* name;
    std::uint64_t served;
    bool part_kept;
  } rows[] = {{"longer", 1'000'010, false}, {"shorter", 999'990, true}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "size" + std::to_string(n++) + ".bin";
    // HEAD is refused, so the expected length comes only from the manifest size set on the next
    // line.
    Artifact a = remote(file, row.served, 20, FileBehaviour{.refuse_head = true}, false);
    a.size = 1'000'000;
    auto e = engine({component("comp", {a})});
    const JobOutcome outcome = wait(start_one(e, "comp"));
    ASSERT_TRUE(outcome.failed());
    // An answer longer than the file ends at its size, with nothing written
    // past it. Either way the answer names its length, the server's file,
    // which the manifest's size does not name: the reason says so.
    EXPECT_EQ(outcome.failed()->message,
              file + (row.served > 1'000'000 ? ": the server sent more than the file's 1000000 bytes; the server's "
                                               "file is " + std::to_string(row.served) +
                                                   " bytes, the manifest says 1000000"
                                             : ": size mismatch: got " + std::to_string(row.served) +
                                                   " bytes, expected 1000000; the server's file is " +
                                                   std::to_string(row.served) + " bytes, the manifest says 1000000"));
    // Longer: 1,000,010 bytes can never be a prefix of a 1,000,000-byte file, so the part file
    // goes. Shorter: the 999,990 bytes stay for a later resume.
    EXPECT_EQ(fs::exists(fetch::part_path(cache_file(file))), row.part_kept);
  }
}

TEST_F(Jobs, BrokenAttemptsAreRetried) {
  FileBehaviour cut;
  // The first two answers are cut after 300,000 bytes; the third delivers all 1,000,000 bytes.
  cut.fault_times = 2;
  cut.cut_after = 300'000;
  Artifact a = remote("r.bin", 1'000'000, 21, cut);
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  // Three requests in all: the two broken ones and the one that finishes.
  EXPECT_EQ(get_ranges("/r.bin").size(), 3u);
  EXPECT_EQ(read_text(cache_file("r.bin")), seeded_bytes(21, 0, 1'000'000));
}

// A feed that cuts every answer after N bytes: each request after the first
// asks from the first byte not yet held (in one stream, and in each
// segment), so the file comes whole however often the connection drops, and
// at once: a request that brought bytes is followed without a wait (here a
// wait would last an hour), and does not count against the retries.
class DroppingFeed : public Jobs {
 protected:
  // With backoffs of an hour, any wait between attempts would stall the test, so a passing run
  // shows that requests which brought bytes are followed at once.
  void SetUp() override {
    Jobs::SetUp();
    fetch::Timing t = quick_timing();
    t.attempt_backoff = std::chrono::hours(1);
    t.segment_backoff = std::chrono::hours(1);
    fetch::set_timing(t);
  }

  struct Row {
    const char* name;
    std::uint64_t size;
    std::uint64_t cut;
  };

  void run(const Row& row, std::uint64_t seed) {
    SCOPED_TRACE(row.name);
    const std::string file = "drop" + std::to_string(seed) + ".bin";
    // fault_times of -1 cuts every answer after row.cut bytes.
    Artifact a = remote(file, row.size, seed, FileBehaviour{.fault_times = -1, .cut_after = row.cut});
    auto e = engine({component("c", {a})});
    auto job = start_one(e, "c");
    const JobOutcome outcome = wait(job);
    // Ready means its SHA-256 matched: the file came whole.
    ASSERT_TRUE(outcome.ready()) << text_of(outcome);
    EXPECT_EQ(fs::file_size(cache_file(file)), row.size);
    EXPECT_EQ(job->progress->done.load(), row.size);

    std::vector<std::string> expected;
    // Below kSegmentUnit the file comes in one stream: a plain GET, then open-ended ranges from
    // each multiple of cut. For example, 40,000 bytes cut every 10,000 gives -, 10000-, 20000- and
    // 30000-, four requests.
    if (row.size < fetch::kSegmentUnit) {
      expected.push_back("-");
      for (std::uint64_t from = row.cut; from < row.size; from += row.cut) {
        expected.push_back("bytes=" + std::to_string(from) + "-");
      }
    } else {
      // Segmented: each planned segment is asked for from its start, then from start + cut, start
      // + 2·cut and so on up to its end, each range closed at the segment's end.
      for (const auto& s : fetch::plan_segments(row.size)) {
        for (std::uint64_t from = s.start; from <= s.end; from += row.cut) {
          expected.push_back("bytes=" + std::to_string(from) + "-" + std::to_string(s.end));
        }
      }
    }
    const auto ranges = get_ranges("/" + file);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.size(), expected.size());
    EXPECT_TRUE(sorted(ranges) == sorted(expected))
        << "the first requests: " << ranges[0] << ", " << (ranges.size() > 1 ? ranges[1] : "");

    // The log says once that the download is being retried, not once a drop.
    std::vector<std::string> retried;
    for (const auto& event : sink_->events("engine:log")) {
      const std::string text = event.payload["text"];
      // rfind at position 0 is a starts-with test, so only log lines about this file are counted.
      if (text.rfind(file + ": ", 0) == 0) retried.push_back(text);
    }
    // More than one request means the file was retried, and that must produce exactly one line
    // ending in " — retrying"; a file that came in one request logs none.
    if (ranges.size() > 1) {
      ASSERT_EQ(retried.size(), 1u);
      const std::string tail = " \u2014 retrying";
      EXPECT_TRUE(retried[0].size() > tail.size() &&
                  retried[0].compare(retried[0].size() - tail.size(), tail.size(), tail) == 0)
          << retried[0];
    } else {
      EXPECT_TRUE(retried.empty());
    }
  }
};

// The 3 MB row drops 299 times, each time after bytes came: far more than
// the five retries a download has for requests that bring next to nothing.
TEST_F(DroppingFeed, OneStreamAsksFromTheBytesReceived) {
  // The third row takes 3,000,000 / 10,000 = 300 requests, 299 of them cut.
  run({"40 kB, cut every 10 kB", 40'000, 10'000}, 60);
  run({"40 kB, cut every 1.5 MiB", 40'000, 3 * MiB / 2}, 61);
  run({"3 MB, cut every 10 kB", 3'000'000, 10'000}, 64);
}

// The segmented rows cut every 250 kB rather than 10 kB: still well under
// the 1 MiB the writer holds before it writes, and not a divisor of a
// segment, in about 200 connections where 10 kB took 5,000 (more than 30 s
// with the sanitizers on a busy machine).
TEST_F(DroppingFeed, EachSegmentAsksFromItsBytesReceived) {
  // Both rows use a file of exactly kSegmentUnit bytes, which takes the segmented branch in run.
  run({"segmented, cut every 250 kB", fetch::kSegmentUnit, 250'000}, 62);
  run({"segmented, cut every 1.5 MiB", fetch::kSegmentUnit, 3 * MiB / 2}, 63);
}

// A part file left by an earlier run that cannot be the start of the file
// (longer than the file, or refused by the server as past its end), or that
// holds other bytes, is dropped and the file fetched again from byte 0 in
// the same job, once at most: only the right file takes the name.
TEST_F(Jobs, AStalePartFileIsFetchedAgainWithinTheJob) {
  constexpr std::uint64_t kSize = 40'000;
  // ranges lists the expected requests in order: the resume attempt, if there is one, then the
  // fresh whole GET.
  const struct {
    const char* name;
    std::string part;
    bool size_known;  // the manifest gives the size and HEAD answers
    bool feed_right;  // the feed serves the file the checksum names
    std::vector<std::string> ranges;
    bool refetched;  // after a checksum mismatch, which the log says
  } rows[] = {
      {"longer than the manifest's size", seeded_bytes(7, 0, 50'000), true, true, {"-"}, false},
      {"longer, the size unknown until the server refuses it", seeded_bytes(7, 0, 50'000), false,
       true, {"bytes=50000-", "-"}, false},
      {"of the right size, other bytes", std::string(kSize, 'x'), true, true,
       {"bytes=40000-", "-"}, true},
      {"shorter, other bytes", std::string(20'000, 'x'), true, true, {"bytes=20000-", "-"}, true},
      {"of the right size, other bytes, and the feed's file is wrong too",
       std::string(kSize, 'x'), true, false, {"bytes=40000-", "-"}, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "stale" + std::to_string(n) + ".bin";
    // Each row gets its own file and seed, counting up from 70, so one row's part file cannot
    // match another row's content.
    const std::uint64_t seed = 70 + n++;
    FileBehaviour behaviour;
    // With no HEAD and no manifest size, a too-long part file is only found out when the server
    // refuses the range past its end.
    behaviour.refuse_head = !row.size_known;
    Artifact a = remote(file, kSize, seed, behaviour);
    if (!row.size_known) a.size.reset();
    // A digest of other seeded content, so the feed's file can never pass, even after the refetch.
    if (!row.feed_right) a.sha256 = digest_of(seed + 100, kSize);
    const fs::path dest = cache_file(file);
    write_text(fetch::part_path(dest), row.part);
    // Counts earlier log events so that only this row's events are compared.
    const std::size_t logs_before = sink_->events("engine:log").size();
    auto e = engine({component("c", {a})});
    const JobOutcome outcome = wait(start_one(e, "c"));
    // Longer than the known size: dropped before any request, one GET. Right size: bytes=40000-
    // asks past the end, the check fails, then one fresh GET. Shorter: bytes=20000- appends 20,000
    // bytes to filler, the check fails, then one fresh GET.
    EXPECT_EQ(get_ranges("/" + file), row.ranges);
    const auto logs = sink_->events("engine:log");
    // A refetch after a checksum mismatch logs one warn line; dropping a too-long part file logs
    // nothing.
    ASSERT_EQ(logs.size() - logs_before, row.refetched ? 1u : 0u);
    if (row.refetched) {
      EXPECT_EQ(logs.back().payload["text"],
                file + ": what an earlier run left did not pass the checksum \u2014 downloading it again");
      EXPECT_EQ(logs.back().payload["level"], "warn");
    }
    if (row.feed_right) {
      ASSERT_TRUE(outcome.ready()) << text_of(outcome);
      EXPECT_TRUE(holds_seeded(dest, seed, kSize));
      EXPECT_EQ(read_text(fetch::ok_path(dest)), a.sha256.value());
    } else {
      // When the feed itself is wrong, the one refetch also fails: the job reports the digest of
      // what came, and both files are removed.
      EXPECT_EQ(text_of(outcome), file + ": checksum mismatch for " + file + " (expected " +
                                      a.sha256.value() + ", got " + digest_of(seed, kSize) + ")");
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(fetch::part_path(dest)));
    }
  }
}

TEST_F(Jobs, SixFailedAttemptsFailTheJobWithTheLastError) {
  // Every answer is HTTP 503.
  Artifact a = remote("e.bin", 1'000, 22, FileBehaviour{.status = 503});
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.failed()->message, "e.bin: GET " + a.url.value() + ": HTTP 503");
  // Six GETs in all, and the failure carries the error from the last one.
  EXPECT_EQ(get_ranges("/e.bin").size(), 6u);
}

// A server that announces ranges but ignores them: one whole stream in the
// same attempt.
TEST_F(Jobs, AnIgnoredRangeFallsBackToOneStream) {
  constexpr std::uint64_t kSize = 50'331'648;
  // Ranges are announced, but every answer is the whole file.
  Artifact a = remote("nr.bin", kSize, 23, FileBehaviour{.ignore_range = true});
  auto e = engine({component("comp", {a})});
  const JobOutcome outcome = wait(start_one(e, "comp"));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
  const auto ranges = get_ranges("/nr.bin");
  // One or both segment requests go out before the job switches to one plain GET, which is logged
  // last as "-".
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_LE(ranges.size(), 3u);
  EXPECT_EQ(ranges.back(), "-");
  EXPECT_TRUE(holds_seeded(cache_file("nr.bin"), 23, kSize));
}

TEST_F(Jobs, ABackgroundJobWithoutForegroundDownloadsRunsAtOnce) {
  // The trailing true marks the component as background; with no foreground downloads, it does not
  // wait.
  auto e = engine({component("bg", {remote("bg.bin", 100'000, 24)}, true)});
  const JobOutcome outcome = wait(start_one(e, "bg", true));
  ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
}

TEST_F(Jobs, ABackgroundJobWaitsForTheForegroundDownloads) {
  auto e = engine({component("fg", {remote("fg.bin", 100'000, 25)}),
                   component("bg", {remote("bg.bin", 100'000, 26)}, true)});
  // Holds the foreground GET at the server until released (HEAD passes), keeping a foreground
  // download in progress.
  server_.gate("/fg.bin", 1000, /*get_only=*/true);
  auto fg = start_one(e, "fg");
  auto bg = start_one(e, "bg", true);
  while (get_ranges("/fg.bin").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The foreground transfer is held; the background job has not asked for
  // anything meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After 200 ms the background job has sent nothing, not even a HEAD, and it is still pending.
  EXPECT_TRUE(server_.log_for("/bg.bin").empty());
  EXPECT_TRUE(bg->outcome.get().pending());
  server_.release_gate("/fg.bin");
  ASSERT_TRUE(wait(fg).ready());
  ASSERT_TRUE(wait(bg).ready());
  std::uint64_t fg_end = 0;
  // seq orders request starts and done_seq orders request ends: the background job's first request
  // began after every foreground request ended.
  for (const auto& r : server_.log_for("/fg.bin")) fg_end = std::max(fg_end, r.done_seq);
  EXPECT_GT(server_.log_for("/bg.bin").front().seq, fg_end);
}

TEST_F(Jobs, ABackgroundJobStartedAfterEveryForegroundDownloadEndedOnceDoesNotWait) {
  auto e = engine({component("fg1", {remote("fg1.bin", 100'000, 27)}),
                   component("fg2", {remote("fg2.bin", 100'000, 28)}),
                   component("bg", {remote("bg.bin", 100'000, 29)}, true)});
  ASSERT_TRUE(wait(start_one(e, "fg1")).ready());
  // foreground_done is set once the foreground downloads so far have all ended, and it stays set
  // when another one starts.
  EXPECT_TRUE(e->foreground_done.get());
  server_.gate("/fg2.bin", 1000, /*get_only=*/true);
  auto fg2 = start_one(e, "fg2");
  while (get_ranges("/fg2.bin").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Started while fg2 is held, this job still completes first, because foreground_done was already
  // set.
  auto bg = start_one(e, "bg", true);
  ASSERT_TRUE(wait(bg).ready());
  EXPECT_TRUE(fg2->outcome.get().pending());
  server_.release_gate("/fg2.bin");
  ASSERT_TRUE(wait(fg2).ready());
}

TEST_F(Jobs, AProgramPackageFromTheNetworkNeedsAChecksum) {
  // Program package methods need a checksum to be downloaded, and a blank checksum counts as none;
  // zip, tar and none may come without one.
  const struct {
    std::string method;
    std::optional<std::string> sha;
    bool refused;
  } rows[] = {
      {"deb", std::nullopt, true},  {"appimage", std::nullopt, true}, {"exe", std::nullopt, true},
      {"nsis", std::nullopt, true}, {"msi", std::nullopt, true},      {"pkg", std::nullopt, true},
      {"dmg", std::nullopt, true},  {"deb", "  ", true},              {"zip", std::nullopt, false},
      {"tar", std::nullopt, false}, {"none", std::nullopt, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    const std::string file = "p" + std::to_string(n++) + "." + row.method;
    Artifact a = remote(file, 1'000, 30, {}, false);
    a.method = row.method;
    a.sha256 = row.sha;
    auto e = engine({component("comp", {a})});
    const JobOutcome outcome = wait(start_one(e, "comp"));
    if (row.refused) {
      ASSERT_TRUE(outcome.failed());
      EXPECT_EQ(outcome.failed()->message,
                file + ": refusing to download " + file + ": a \"" + row.method +
                    "\" package from the network needs a sha256 checksum in the manifest");
      // The refusal comes before any request, so the server logs nothing for the file.
      EXPECT_TRUE(server_.log_for("/" + file).empty());
    } else {
      EXPECT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
    }
  }
}

TEST_F(Jobs, EnsureAndStart) {
  Artifact sized = remote("a.bin", 5'000, 31);
  Artifact unsized = remote("b.bin", 5'000, 32);
  unsized.size.reset();
  auto e = engine({component("two", {sized, unsized}), component("none", {})});
  // An unknown component and a component with no artifacts both yield no jobs.
  EXPECT_TRUE(engine::ensure_jobs(e, "unknown", false).empty());
  EXPECT_TRUE(engine::ensure_jobs(e, "none", false).empty());

  auto first = engine::ensure_jobs(e, "two", true);
  ASSERT_EQ(first.size(), 2u);
  // Keys are component/file, in manifest order.
  EXPECT_EQ(first[0]->key, "two/a.bin");
  EXPECT_EQ(first[1]->key, "two/b.bin");
  EXPECT_EQ(first[0]->progress->total.load(), 5'000u);
  // total comes from the manifest size, and is 0 when the size is unknown.
  EXPECT_EQ(first[1]->progress->total.load(), 0u);
  auto again = engine::ensure_jobs(e, "two", false);
  ASSERT_EQ(again.size(), 2u);
  // A second call returns the same job objects, and background keeps the value from when the job
  // was made, even though false is passed now.
  EXPECT_EQ(again[0], first[0]);
  EXPECT_TRUE(again[0]->background);

  engine::start_job(e, first[0]);
  // Starting the same job twice still sends only one GET.
  engine::start_job(e, first[0]);
  ASSERT_TRUE(wait(first[0]).ready());
  EXPECT_EQ(get_ranges("/a.bin").size(), 1u);
  // A background job is not counted among the foreground downloads.
  EXPECT_EQ(e->foreground_pending.load(), 0u);
  // foreground_done stays false because only a background job has run.
  EXPECT_FALSE(e->foreground_done.get());
}

TEST_F(Jobs, LocalSourcesNeedNoDownload) {
  // In place: a store file already at its destination.
  Artifact placed;
  // A store artifact whose file already sits in the models directory is used in place: not
  // movable, and no request is made.
  placed.file = "w.gguf";
  placed.method = "store";
  placed.url = server_.url("/w.gguf");
  const fs::path models = tmp_ / "sandbox" / "data" / "Veltrane" / "models";
  write_text(models / "w.gguf", "weights");
  // Cached: a verified copy in the download cache.
  Artifact cached = remote("c.bin", 3, 33, {}, false);
  // The ok file holds this same checksum, so the 3-byte cached file is taken as verified.
  cached.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  write_text(cache_file("c.bin"), "abc");
  write_text(fetch::ok_path(cache_file("c.bin")), *cached.sha256);
  // Bundled: a file in the payload directory.
  Artifact bundled;
  bundled.file = "p.deb";
  bundled.method = "deb";
  write_text(tmp_ / "payload" / "p.deb", "package");

  auto e = engine({component("placed", {placed}), component("cached", {cached}),
                   component("bundled", {bundled})});
  // Each row gives the expected path, whether the file may be moved, and its size: 7 bytes for
  // "weights" and "package", 3 for "abc".
  const struct {
    std::string id;
    fs::path path;
    bool movable;
    std::uint64_t size;
  } rows[] = {
      {"placed", models / "w.gguf", false, 7},
      {"cached", cache_file("c.bin"), true, 3},
      {"bundled", tmp_ / "payload" / "p.deb", false, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto job = start_one(e, row.id);
    const JobOutcome outcome = wait(job);
    ASSERT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
    EXPECT_EQ(outcome.ready()->path, row.path);
    EXPECT_EQ(outcome.ready()->movable, row.movable);
    EXPECT_EQ(job->progress->done.load(), row.size);
    EXPECT_EQ(job->progress->total.load(), row.size);
  }
  // None of the three sources touches the server, and none is left counted as a pending foreground
  // download.
  EXPECT_TRUE(server_.log().empty());
  EXPECT_EQ(e->foreground_pending.load(), 0u);
}


TEST_F(Jobs, AProgramPackageFromTheCacheNeedsAChecksumToo) {
  // A file of the right size in the download cache counts as a cached copy
  // when the manifest gives no checksum; a program package is still refused
  // before anything installs it, while other files keep their rules.
  const struct {
    std::string method;
    std::optional<std::string> sha;
    bool refused;
  } rows[] = {
      {"deb", std::nullopt, true},  {"appimage", std::nullopt, true}, {"exe", std::nullopt, true},
      {"nsis", std::nullopt, true}, {"msi", std::nullopt, true},      {"pkg", std::nullopt, true},
      {"dmg", std::nullopt, true},  {"deb", " ", true},               {"zip", std::nullopt, false},
      {"tar", std::nullopt, false},
      {"deb", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    const std::string file = "k" + std::to_string(n++) + "." + row.method;
    Artifact a;
    a.file = file;
    a.method = row.method;
    a.url = server_.url("/" + file);
    a.size = 3;
    a.sha256 = row.sha;
    // A 3-byte file that matches the manifest's size of 3; an ok file is written only when the row
    // has a checksum.
    write_text(cache_file(file), "abc");
    if (row.sha) write_text(fetch::ok_path(cache_file(file)), *row.sha);
    auto e = engine({component("comp", {a})});
    auto job = start_one(e, "comp");
    // The source is decided when the job starts, and every row's file is taken as cached, so the
    // refusal depends on the checksum alone.
    ASSERT_TRUE(std::holds_alternative<ArtifactSource::Cached>(job->source.value));
    const JobOutcome outcome = wait(job);
    if (row.refused) {
      ASSERT_TRUE(outcome.failed());
      EXPECT_EQ(outcome.failed()->message,
                file + ": refusing to install " + file + ": a \"" + row.method +
                    "\" package from the download cache needs a sha256 checksum in the manifest");
    } else {
      EXPECT_TRUE(outcome.ready()) << (outcome.failed() ? outcome.failed()->message : "");
    }
  }
  // No row downloads anything.
  EXPECT_TRUE(server_.log().empty());
}

}  // namespace
}  // namespace veltrane::installer
