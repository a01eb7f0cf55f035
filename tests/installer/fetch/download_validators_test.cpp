// One copy of a file named otherwise by the backends behind one name: a
// strong ETag on one and the weak form of it (or a weak ETag of its own) on
// the other, by turns, each backend holding If-Range as RFC 9110 says (a
// weak ETag never matches), every answer cut short. With a SHA-256 the file
// is placed within the 8 requests aria2c takes, in one stream and in
// segments. Without one, a weak ETag proves no bytes alike: no answer of the
// other backend joins the bytes held, and where the download fails for it,
// its cause is that of a server that cannot resume ("try later or over a
// steadier connection"), never one a rerun mends. The honest servers beside
// them: one strong ETag, one weak ETag, the pool on a link that holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/fetch.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::seeded_bytes;

class MirrorValidators : public testing::JobsFixture {
 protected:
  MirrorValidators() : JobsFixture(quick_timing()) {}

  // The job's outcome; a download that runs past `cap` requests is
  // cancelled (its outcome then says so, and the row fails).
  JobOutcome wait_or_cancel(const std::shared_ptr<Job>& job, const std::string& path, int cap) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, std::chrono::milliseconds(20))) {
      if (gets(path) > cap || std::chrono::steady_clock::now() > until) {
        job->progress->cancel.store(true);
        return wait(job);
      }
    }
    return job->outcome.get();
  }

  // How a download of one row ends.
  struct Row {
    const char* name;
    FileBehaviour behaviour;
    bool with_sha;
    int gets;         // at most this many GETs
    std::string end;  // "placed", or a regular expression of the failure after "{file}: "
    std::string cause = "";
  };

  // Each row's download of a file of `size` bytes, "{prefix}{n}.bin" made
  // from seeds `seed0`, `seed0` + 1, ... With `no_stream`, a segmented
  // download that is placed never turned into one stream (no GET without
  // Range): what its segments received was never thrown away.
  void run_rows(const std::string& prefix, std::uint64_t seed0, std::uint64_t size, const std::vector<Row>& rows,
                bool no_stream = false) {
    int n = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string file = prefix + std::to_string(n) + ".bin";
      const std::uint64_t seed = seed0 + n++;
      Artifact a = remote(file, size, seed, row.behaviour, row.with_sha);
      auto e = engine({component("c" + std::to_string(n), {a})});
      auto job = start_one(e, "c" + std::to_string(n));
      const JobOutcome outcome = wait_or_cancel(job, "/" + file, 4 * row.gets + 20);
      EXPECT_LE(gets("/" + file), row.gets);
      if (row.end == "placed") {
        EXPECT_TRUE(outcome.ready()) << text_of(outcome);
        if (outcome.ready()) {
          EXPECT_TRUE(holds_seeded(cache_file(file), seed, size));
        }
        if (no_stream) {
          const auto ranges = get_ranges("/" + file);
          EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "-"), 0) << "the segments turned into one stream";
        }
        continue;
      }
      ASSERT_TRUE(outcome.failed()) << text_of(outcome);
      EXPECT_TRUE(std::regex_match(text_of(outcome), std::regex(file + ": " + row.end))) << text_of(outcome);
      EXPECT_EQ(cause_name(outcome.failed()->cause.kind), row.cause) << text_of(outcome);
    }
  }

  const std::vector<std::string> same_ = {"\"a\"", "W/\"a\""};
  const std::vector<std::string> other_ = {"\"a\"", "W/\"b\""};
  const std::string no_resume_ =
      "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 and none got "
      "past byte [0-9]+; the last: .+";
  const std::string changing_ = "the server's copy changed [0-9]+ times during the download and the link drops: .+";
};

// 40,000 bytes in one stream, every answer cut after 10,000.
TEST_F(MirrorValidators, OneCopyNamedStrongAndWeakInOneStream) {
  constexpr std::uint64_t kCut = 10'000;
  run_rows("pool", 1600, 40'000, {
      {"\"a\" and W/\"a\", with a SHA-256", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = same_},
       true, 8, "placed"},
      {"\"a\" and W/\"b\", with a SHA-256", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = other_},
       true, 8, "placed"},
      {"\"a\" and W/\"a\", without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = same_}, false, 14, no_resume_, "no-resume"},
      {"\"a\" and W/\"b\", without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = other_}, false, 14, changing_, "no-resume"},
      // Each retry of it is two requests: the 206 of another copy, which is
      // not joined, and the answer from byte 0 it leaves.
      {"a weak ETag new in every answer, without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .copies = -1, .weak_copies = true}, false, 15, changing_,
       "no-resume"},
      {"a strong ETag new in every answer, without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .copies = -1}, false, 8, changing_, "no-resume"},
      // The honest ones beside them.
      {"\"a\" on both, without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = {"\"a\"", "\"a\""}}, false, 4, "placed"},
      {"W/\"a\" on both, without a checksum",
       FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = {"W/\"a\"", "W/\"a\""}}, false, 4, "placed"},
      {"\"a\" and W/\"a\" on a link that holds, without a checksum", FileBehaviour{.etags = same_}, false, 1,
       "placed"},
  });
}

// 48 MiB in two segments, every answer cut after 16 MiB. With a SHA-256 the
// segments go on as segments: a 200 that the weak backend gives for the
// If-Range of its own copy has its range asked again without it. (One test
// per pool: each moves about 100 MiB through loopback.)
TEST_F(MirrorValidators, OneCopyNamedStrongAndWeakInSegments) {
  constexpr std::uint64_t kCut = 16u << 20;
  run_rows("segpool", 1700, fetch::kSegmentUnit, {
      {"\"a\" and W/\"a\", with a SHA-256", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = same_},
       true, 8, "placed"},
  }, true);
}

TEST_F(MirrorValidators, AStrongAndAnotherWeakETagInSegments) {
  constexpr std::uint64_t kCut = 16u << 20;
  run_rows("segpool-other", 1750, fetch::kSegmentUnit, {
      {"\"a\" and W/\"b\", with a SHA-256", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = other_},
       true, 8, "placed"},
  });
}

// The same pools on a link that holds: a request per segment, and one
// more where a segment asked the weak backend with If-Range. There the
// segments of "a" and W/"a" stay segments; W/"b" is another copy, and its
// 200 turns the download into one stream.
TEST_F(MirrorValidators, OneCopyNamedStrongAndWeakInSegmentsOnALinkThatHolds) {
  run_rows("segheld", 1800, fetch::kSegmentUnit, {
      {"\"a\" and W/\"a\", with a SHA-256", FileBehaviour{.etags = same_}, true, 3, "placed"},
  }, true);
}

TEST_F(MirrorValidators, AStrongAndAnotherWeakETagInSegmentsOnALinkThatHolds) {
  run_rows("segheld-other", 1850, fetch::kSegmentUnit, {
      {"\"a\" and W/\"b\", with a SHA-256", FileBehaviour{.etags = other_}, true, 4, "placed"},
  });
}

// Without a checksum the pieces of the other backend are not joined: the
// segments turn into one stream, which the budget ends as a server that
// does not resume (after the segments' two to five requests, as their
// answers race, and the stream's).
TEST_F(MirrorValidators, OneCopyNamedStrongAndWeakInSegmentsWithoutAChecksum) {
  constexpr std::uint64_t kCut = 16u << 20;
  run_rows("segbare", 1900, fetch::kSegmentUnit, {
      {"\"a\" and W/\"a\"", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = same_}, false, 20,
       no_resume_, "no-resume"},
  });
}

TEST_F(MirrorValidators, AStrongAndAnotherWeakETagInSegmentsWithoutAChecksum) {
  constexpr std::uint64_t kCut = 16u << 20;
  run_rows("segbare-other", 1950, fetch::kSegmentUnit, {
      {"\"a\" and W/\"b\"", FileBehaviour{.fault_times = -1, .cut_after = kCut, .etags = other_}, false, 20,
       changing_, "no-resume"},
  });
}

}  // namespace
}  // namespace veltrane::installer
