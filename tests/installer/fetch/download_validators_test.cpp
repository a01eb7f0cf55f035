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
#include <fstream>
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

  static bool holds_seeded(const fs::path& path, std::uint64_t seed, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::file_size(path) != size) return false;
    constexpr std::size_t kStep = 1 << 20;
    std::string got(kStep, '\0');
    for (std::uint64_t at = 0; at < size; at += kStep) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, size - at));
      if (!in.read(got.data(), static_cast<std::streamsize>(n))) return false;
      if (got.compare(0, n, seeded_bytes(seed, at, n)) != 0) return false;
    }
    return true;
  }
};

TEST_F(MirrorValidators, OneCopyNamedStrongOnOneMirrorAndWeakOnAnother) {
  constexpr std::uint64_t kSmall = 40'000;
  constexpr std::uint64_t kLarge = fetch::kSegmentUnit;  // 48 MiB: two segments
  constexpr std::uint64_t kSmallCut = 10'000;
  constexpr std::uint64_t kLargeCut = 16u << 20;
  const std::vector<std::string> same = {"\"a\"", "W/\"a\""};
  const std::vector<std::string> other = {"\"a\"", "W/\"b\""};
  const std::string no_resume =
      "the server does not resume and the link drops: 6 attempts in a row started again from byte 0 and none got "
      "past byte [0-9]+; the last: .+";
  const std::string changing = "the server's copy changed [0-9]+ times during the download and the link drops: .+";
  const struct {
    const char* name;
    std::uint64_t size;
    FileBehaviour behaviour;
    bool with_sha;
    int gets;         // at most this many GETs
    std::string end;  // "placed", or a regular expression of the failure after "{file}: "
    std::string cause = "";
  } rows[] = {
      {"one stream, \"a\" and W/\"a\", with a SHA-256", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = same}, true, 8, "placed"},
      {"one stream, \"a\" and W/\"b\", with a SHA-256", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = other}, true, 8, "placed"},
      {"segments, \"a\" and W/\"a\", with a SHA-256", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = kLargeCut, .etags = same}, true, 8, "placed"},
      {"segments, \"a\" and W/\"b\", with a SHA-256", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = kLargeCut, .etags = other}, true, 8, "placed"},
      {"one stream, \"a\" and W/\"a\", without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = same}, false, 14, no_resume, "no-resume"},
      {"one stream, \"a\" and W/\"b\", without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = other}, false, 14, changing, "no-resume"},
      {"segments, \"a\" and W/\"a\", without a checksum", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = kLargeCut, .etags = same}, false, 16, no_resume, "no-resume"},
      {"segments, \"a\" and W/\"b\", without a checksum", kLarge,
       FileBehaviour{.fault_times = -1, .cut_after = kLargeCut, .etags = other}, false, 16, changing, "no-resume"},
      // Each retry of it is two requests: the 206 of another copy, which is
      // not joined, and the answer from byte 0 it leaves.
      {"one stream, a weak ETag new in every answer, without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .copies = -1, .weak_copies = true}, false, 15,
       changing, "no-resume"},
      {"one stream, a strong ETag new in every answer, without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .copies = -1}, false, 8, changing, "no-resume"},
      // The honest ones beside them.
      {"one stream, \"a\" on both, without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = {"\"a\"", "\"a\""}}, false, 4, "placed"},
      {"one stream, W/\"a\" on both, without a checksum", kSmall,
       FileBehaviour{.fault_times = -1, .cut_after = kSmallCut, .etags = {"W/\"a\"", "W/\"a\""}}, false, 4, "placed"},
      {"one stream, \"a\" and W/\"a\" on a link that holds, without a checksum", kSmall,
       FileBehaviour{.etags = same}, false, 1, "placed"},
      {"segments, \"a\" and W/\"a\" on a link that holds, with a SHA-256", kLarge, FileBehaviour{.etags = same},
       true, 2, "placed"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "pool" + std::to_string(n) + ".bin";
    const std::uint64_t seed = 1600 + n++;
    Artifact a = remote(file, row.size, seed, row.behaviour, row.with_sha);
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    const JobOutcome outcome = wait_or_cancel(job, "/" + file, 4 * row.gets + 20);
    EXPECT_LE(gets("/" + file), row.gets);
    if (row.end == "placed") {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      if (outcome.ready()) {
        EXPECT_TRUE(holds_seeded(cache_file(file), seed, row.size));
      }
      continue;
    }
    ASSERT_TRUE(outcome.failed()) << text_of(outcome);
    EXPECT_TRUE(std::regex_match(text_of(outcome), std::regex(file + ": " + row.end))) << text_of(outcome);
    EXPECT_EQ(fetch::cause_name(outcome.failed()->cause.kind), row.cause) << text_of(outcome);
  }
}

}  // namespace
}  // namespace veltrane::installer
