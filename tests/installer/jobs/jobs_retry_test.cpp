// How a download tries again, and when it stops trying: one budget of
// retries per download, counted only for requests that bring next to
// nothing; a rate floor; what the row and the log say meanwhile; a file that
// changes on the server between two requests of one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/fetch/fetch.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::read_text;
using testing::seeded_bytes;
using testing::write_text;

// A retry that waits would wait an hour here: a job that ends in time never
// waited.
class RetryBudget : public testing::JobsFixture {
 protected:
  RetryBudget() : JobsFixture(no_wait_in_time()) {}

  static fetch::Timing no_wait_in_time() {
    fetch::Timing t = quick_timing();
    t.attempt_backoff = std::chrono::hours(1);
    t.segment_backoff = std::chrono::hours(1);
    return t;
  }

  static json comp_of(const json& snapshot, const std::string& id) {
    for (const auto& c : snapshot["comps"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no component " << id;
    return json();
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events("engine:log")) out.push_back(e.payload["text"].get<std::string>());
    return out;
  }
};

// A feed that brings one byte per connection: each request is followed at
// once (it brought bytes), but a byte is a sliver, so each counts against
// the budget, and the sixth ends the download with what it made of them. Every
// byte that came is kept.
TEST_F(RetryBudget, OneBytePerConnectionEndsAfterSixRequestsAndSaysWhy) {
  Artifact a = remote("c.bin", 40'000, 1, FileBehaviour{.fault_times = -1, .cut_after = 1});
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.failed()) << text_of(outcome);
  const std::string text = outcome.failed()->message;
  const std::string lead = "c.bin: 6 attempts in a row brought only 6 bytes in all; the last: read " +
                           a.url.value() + ": ";
  EXPECT_EQ(text.rfind(lead, 0), 0u) << text;
  EXPECT_EQ(gets("/c.bin"), 6);
  EXPECT_EQ(read_text(fetch::part_path(cache_file("c.bin"))), seeded_bytes(1, 0, 6));
  // Each of the five retries said so in the log, with its place in the budget.
  const auto logs = log_texts();
  ASSERT_EQ(logs.size(), 5u);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const std::string tail = " \u2014 retrying (" + std::to_string(i + 1) + " of 5)";
    EXPECT_TRUE(logs[i].rfind("c.bin: read " + a.url.value() + ": ", 0) == 0 &&
                logs[i].size() > tail.size() &&
                logs[i].compare(logs[i].size() - tail.size(), tail.size(), tail) == 0)
        << logs[i];
  }
}

// The sliver's edge: answers cut after 4,096 bytes each bring the file in
// ten requests; after 4,095 each, the sixth request ends the download.
TEST_F(RetryBudget, FourKilobytesARequestIsProgressAndOneByteLessIsNot) {
  const struct {
    const char* name;
    std::uint64_t cut;
    bool finishes;
    int requests;
  } rows[] = {{"4,096 bytes a request", 4096, true, 10}, {"4,095 bytes a request", 4095, false, 6}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "edge" + std::to_string(n) + ".bin";
    Artifact a = remote(file, 40'000, 8 + n++, FileBehaviour{.fault_times = -1, .cut_after = row.cut});
    auto e = engine({component("c", {a})});
    const JobOutcome outcome = wait(start_one(e, "c"));
    EXPECT_EQ(outcome.ready() != nullptr, row.finishes) << text_of(outcome);
    if (!row.finishes) {
      EXPECT_EQ(text_of(outcome).rfind(file + ": 6 attempts in a row brought only 24570 bytes in all; the last: ", 0), 0u)
          << text_of(outcome);
    }
    EXPECT_EQ(gets("/" + file), row.requests);
  }
}

// A steady drip far under the floor (20 bytes a second; the floor is 1,000
// bytes a second over the stretch, here shortened to 0.4 s) never stalls and
// never drops, and still ends: with its rate, in one request, every byte
// received kept.
TEST_F(RetryBudget, ASteadyDripUnderTheFloorEndsWithItsRate) {
  fetch::Timing t = timing_;
  t.rate_window = std::chrono::milliseconds(400);
  fetch::set_timing(t);
  Artifact a = remote("d.bin", 40'000, 2, FileBehaviour{.throttle = 20, .chunk = 1});
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.failed()) << text_of(outcome);
  const std::string text = outcome.failed()->message;
  EXPECT_TRUE(std::regex_match(
      text, std::regex("d\\.bin: too slow: [0-9]+ bytes/s over the last [0-9.]+ s, under the floor of "
                       "1000 bytes/s")))
      << text;
  EXPECT_EQ(gets("/d.bin"), 1);
  const std::uint64_t held = fs::file_size(fetch::part_path(cache_file("d.bin")));
  EXPECT_GT(held, 0u);
  EXPECT_EQ(held, job->progress->done.load());
  EXPECT_EQ(read_text(fetch::part_path(cache_file("d.bin"))), seeded_bytes(2, 0, held));
}

// Slow is not too slow: a drip at three times the floor (3,000 bytes a
// second against 1,000, over the same short stretch) goes on stretch after
// stretch until the file is whole.
TEST_F(RetryBudget, ADripAboveTheFloorFinishes) {
  fetch::Timing t = timing_;
  t.rate_window = std::chrono::milliseconds(400);
  fetch::set_timing(t);
  Artifact a = remote("above.bin", 9'000, 9, FileBehaviour{.throttle = 3000, .chunk = 100});
  auto e = engine({component("c", {a})});
  const JobOutcome outcome = wait(start_one(e, "c"));
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(gets("/above.bin"), 1);
}

// Two segments on a feed that answers every GET with 503: one budget for
// the whole download, so the two first requests and five retries in all,
// not five per segment inside six attempts of the file.
TEST_F(RetryBudget, ASegmentedDownloadOnA503FeedHasOneBudget) {
  fetch::Timing t = timing_;
  t.attempt_backoff = std::chrono::milliseconds(1);
  t.segment_backoff = std::chrono::milliseconds(1);
  fetch::set_timing(t);
  Artifact a = remote("s.bin", fetch::kSegmentUnit, 3,
                      FileBehaviour{.fault_times = -1, .fault_status = 503});
  auto e = engine({component("c", {a})});
  const JobOutcome outcome = wait(start_one(e, "c"));
  EXPECT_EQ(text_of(outcome), "s.bin: GET " + a.url.value() + ": HTTP 503");
  EXPECT_EQ(gets("/s.bin"), 7);
}

// While a retry is under way the component's row says so (the snapshot's
// message beside "fetching"), and the log has said why, how long the wait
// was and how much of the budget it took; a request that brings bytes ends
// it.
TEST_F(RetryBudget, ARetryShowsInTheRowAndInTheLog) {
  fetch::Timing t = timing_;
  t.attempt_backoff = std::chrono::milliseconds(1);
  fetch::set_timing(t);
  Artifact a = remote("n.bin", 100'000, 4, FileBehaviour{.fault_times = 1, .fault_status = 503});
  server_.hold("/n.bin", "GET", 2);
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  ASSERT_TRUE(server_.wait_requests("/n.bin", "GET", 2));
  const json row = comp_of(engine::build_snapshot(*e), "c");
  EXPECT_EQ(row["phase"], "fetching");
  EXPECT_EQ(row["msg"], "retrying (1 of 5)");
  const auto logs = sink_->events("engine:log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].payload["text"], "n.bin: GET " + a.url.value() + ": HTTP 503 \u2014 retrying in 2 ms (1 of 5)");
  EXPECT_EQ(logs[0].payload["level"], "warn");
  EXPECT_EQ(logs[0].payload["comp"], "c");
  server_.release_hold("/n.bin");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_EQ(job->progress->retrying.load(), false);
  EXPECT_EQ(comp_of(engine::build_snapshot(*e), "c")["msg"], "");
}

// The file is replaced on the server between two requests of one run (a
// release swapped on the mirror while a dropping download goes on). With a
// validator from the first answer the resume asks If-Range with it, and the
// server answers with the whole new file; without one (or with only a weak
// ETag, which If-Range cannot use) the pieces fail the checksum together and
// the file is fetched once more from byte 0. Either way the new file is
// placed.
TEST_F(RetryBudget, AFileReplacedBetweenTwoRequestsOfOneRunEndsAsTheNewFile) {
  constexpr std::uint64_t kSize = 40'000;
  const struct {
    const char* name;
    std::string etag_before, etag_after, modified_before, modified_after;
    std::vector<std::string> ranges;
    std::vector<std::string> if_ranges;  // "-" for none
    bool refetched;
  } rows[] = {
      {"no validator", "", "", "", "", {"-", "bytes=10000-", "-"}, {"-", "-", "-"}, true},
      {"a strong ETag", "\"v1\"", "\"v2\"", "", "", {"-", "bytes=10000-"}, {"-", "\"v1\""}, false},
      {"a Last-Modified date", "", "", "Mon, 01 Jan 2024 00:00:00 GMT", "Tue, 02 Jan 2024 00:00:00 GMT",
       {"-", "bytes=10000-"}, {"-", "Mon, 01 Jan 2024 00:00:00 GMT"}, false},
      {"a weak ETag only", "W/\"v1\"", "W/\"v2\"", "", "", {"-", "bytes=10000-", "-"}, {"-", "-", "-"}, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "swap" + std::to_string(n) + ".bin";
    const std::uint64_t old_seed = 40 + n, new_seed = 50 + n;
    ++n;
    Artifact a = remote(file, kSize, old_seed,
                        FileBehaviour{.fault_times = 1, .cut_after = 10'000, .etag = row.etag_before,
                                      .last_modified = row.modified_before});
    a.sha256 = digest_of(new_seed, kSize);
    server_.hold("/" + file, "GET", 2);
    const std::size_t logs_before = sink_->events("engine:log").size();
    auto e = engine({component("c", {a})});
    auto job = start_one(e, "c");
    ASSERT_TRUE(server_.wait_requests("/" + file, "GET", 2));
    server_.add_file("/" + file, kSize, new_seed,
                     FileBehaviour{.etag = row.etag_after, .last_modified = row.modified_after});
    server_.release_hold("/" + file);
    const JobOutcome outcome = wait(job);
    ASSERT_TRUE(outcome.ready()) << text_of(outcome);
    EXPECT_TRUE(holds_seeded(cache_file(file), new_seed, kSize));
    EXPECT_EQ(get_ranges("/" + file), row.ranges);
    std::vector<std::string> if_ranges;
    for (const auto& r : server_.log_for("/" + file)) {
      if (r.method == "GET") if_ranges.push_back(r.if_range.value_or("-"));
    }
    EXPECT_EQ(if_ranges, row.if_ranges);
    const auto logs = sink_->events("engine:log");
    std::vector<std::string> warned;
    for (std::size_t i = logs_before; i < logs.size(); ++i) {
      const std::string text = logs[i].payload["text"];
      if (text.find("checksum") != std::string::npos) warned.push_back(text);
    }
    if (row.refetched) {
      EXPECT_EQ(warned, (std::vector<std::string>{
                            file + ": pieced together from 2 answers, it did not pass the checksum "
                                   "\u2014 downloading it again from the start"}));
    } else {
      EXPECT_TRUE(warned.empty()) << warned.front();
    }
  }
}

// The same in segments: a segment's resume asks If-Range with the first
// answer's ETag, the server answers with the whole new file, and the
// download goes on as one stream of it from byte 0.
TEST_F(RetryBudget, ASegmentedFileReplacedBetweenTwoRequestsComesWholeAsTheNewFile) {
  constexpr std::uint64_t kSize = fetch::kSegmentUnit;
  Artifact a = remote("big.bin", kSize, 60,
                      FileBehaviour{.fault_times = 2, .cut_after = 250'000, .etag = "\"v1\""});
  a.sha256 = digest_of(61, kSize);
  // Both segments' first requests are in before either is answered, so the
  // two cut answers are theirs and the held third request is a resume that
  // carries the first answer's ETag. (A segment's first request sent after
  // the file was replaced could carry none and be answered from the new
  // file; the checksum's second download mends that, but it is not the case
  // this test is about.)
  server_.gate("/big.bin", 2, /*get_only=*/true);
  server_.hold("/big.bin", "GET", 3);
  auto e = engine({component("c", {a})});
  auto job = start_one(e, "c");
  ASSERT_TRUE(server_.wait_requests("/big.bin", "GET", 3));
  server_.add_file("/big.bin", kSize, 61, FileBehaviour{.etag = "\"v2\""});
  server_.release_hold("/big.bin");
  const JobOutcome outcome = wait(job);
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  EXPECT_TRUE(holds_seeded(cache_file("big.bin"), 61, kSize));
  std::vector<std::string> if_ranges;
  for (const auto& r : server_.log_for("/big.bin")) {
    if (r.method == "GET" && r.if_range) if_ranges.push_back(*r.if_range);
  }
  ASSERT_FALSE(if_ranges.empty());
  for (const auto& v : if_ranges) EXPECT_EQ(v, "\"v1\"");
  EXPECT_EQ(get_ranges("/big.bin").back(), "-");
  // No mismatch and no second download: the new file came whole at once.
  for (const auto& text : log_texts()) EXPECT_EQ(text.find("checksum"), std::string::npos) << text;
}

// A server that answers the resume with 416 "bytes */N" where N is the
// bytes held, while HEAD and the manifest say the file is longer: the part
// file cannot be the whole file; it is dropped like any stale one and the
// file fetched from byte 0. (With a SHA-256, N is one more size named, and
// the digest turns the bytes held down: fetched once more from byte 0.)
TEST_F(RetryBudget, A416ThatDisagreesWithTheKnownSizeDropsThePartFile) {
  constexpr std::uint64_t kSize = 40'000;
  for (const bool with_sha : {true, false}) {
    SCOPED_TRACE(with_sha ? "with a checksum" : "without one");
    const std::string file = with_sha ? "t.bin" : "u.bin";
    Artifact a = remote(file, kSize, 5, FileBehaviour{.unsatisfiable_from = 30'000}, with_sha);
    const fs::path dest = cache_file(file);
    fs::create_directories(dest.parent_path());
    write_text(fetch::part_path(dest), seeded_bytes(5, 0, 30'000));
    auto e = engine({component(with_sha ? "c" : "d", {a})});
    const JobOutcome outcome = wait(start_one(e, with_sha ? "c" : "d"));
    ASSERT_TRUE(outcome.ready()) << text_of(outcome);
    EXPECT_EQ(get_ranges("/" + file), (std::vector<std::string>{"bytes=30000-", "-"}));
    EXPECT_TRUE(holds_seeded(dest, 5, kSize));
  }
}

// A large file resumed in segments from what an earlier run left, whose
// finished segment holds other bytes: one more download from byte 0, in
// segments again, and the right file is placed.
TEST_F(RetryBudget, AResumedSegmentedFileThatFailsItsChecksumIsFetchedOnceMore) {
  constexpr std::uint64_t kSize = fetch::kSegmentUnit;
  Artifact a = remote("r.bin", kSize, 6);
  const fs::path dest = cache_file("r.bin");
  write_filler(fetch::part_path(dest), kSize);
  write_text(fetch::state_path(dest), R"({"url":")" + a.url.value() +
                                          R"(","total":50331648,"segs":[[0,25165823,25165824],[25165824,50331647,0]]})");
  auto e = engine({component("c", {a})});
  const JobOutcome outcome = wait(start_one(e, "c"));
  ASSERT_TRUE(outcome.ready()) << text_of(outcome);
  const auto ranges = get_ranges("/r.bin");
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=25165824-50331647");
  std::vector<std::string> again(ranges.begin() + 1, ranges.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{"bytes=0-25165823", "bytes=25165824-50331647"}));
  EXPECT_TRUE(holds_seeded(dest, 6, kSize));
  const auto logs = log_texts();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "r.bin: what an earlier run left did not pass the checksum \u2014 downloading it again");
}

}  // namespace
}  // namespace veltrane::installer
