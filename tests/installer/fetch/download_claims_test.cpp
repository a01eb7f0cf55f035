// What a server's word may make a download write. The manifest's size bounds
// the part file whatever an answer names (a Content-Length one byte over it,
// or 10^12 bytes of which only the file's come and then zeros; a HEAD that
// agrees with the manifest or names nothing; a resume's 206 that names a file
// of 10^12 bytes): with a SHA-256 the digest is taken at the manifest's size
// and the answer ends there; where it fails there the failure is the
// server's ("sizes-disagree"), never a full disk, and none of its bytes stay.
// Without one, a length named in a GET is a size as a HEAD's is. Where
// nothing but the server names the size, the free space of the download's
// folder bounds it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fetch/long_answers.hpp"
#include "jobs/jobs_fixture.hpp"
#include "veltrane/installer/fetch/answer_intake.hpp"
#include "veltrane/installer/fetch/download_room.hpp"
#include "veltrane/installer/fetch/fetch.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::kForever;
using testing::LongAnswers;
using testing::read_text;
using testing::Script;
using testing::seeded_bytes;

constexpr std::uint64_t kTera = 1'000'000'000'000ull;
constexpr std::uint64_t kSize = 40'000;  // LongAnswers' file
const std::string kMismatch = "checksum mismatch for [a-z0-9]+\\.bin \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\)";

// A room set for the test, measured again after it.
class RoomForTest {
 public:
  explicit RoomForTest(std::uint64_t bytes) { fetch::set_free_space_for_tests(bytes); }
  ~RoomForTest() { fetch::set_free_space_for_tests(std::nullopt); }
  RoomForTest(const RoomForTest&) = delete;
  RoomForTest& operator=(const RoomForTest&) = delete;
};

// The manifest says 40,000 bytes, and the server's 200 names more: one byte
// more, or 10^12, after the file's bytes zeros until the client stops
// reading. Its HEAD names the manifest's size or nothing; a rerun's 206
// names "bytes 10000-999999999999/1000000000000". With the file's SHA-256
// the file is placed after one request, the answer ended at 40,000; with
// another file's the download fails as the server's ("sizes-disagree",
// naming the size it claimed); without one, the byte past 40,000 ends it
// with the same cause. No row writes past 40,000, and no failed row keeps a
// byte.
TEST_F(LongAnswers, AServersLengthNeverFillsTheDisk) {
  const std::string kTeraDisagrees = "; the server's file is 1000000000000 bytes, the manifest says 40000";
  const std::string kOneOverDisagrees = "; the server's file is 40001 bytes, the manifest says 40000";
  const std::string kSentMore = "the server sent more than the file's 40000 bytes";
  const Script one_over{.head_length = kSize, .claimed = kSize + 1, .tail = kForever};
  const Script one_over_bare{.head_names_nothing = true, .claimed = kSize + 1, .tail = kForever};
  const Script tera{.head_length = kSize, .claimed = kTera, .tail = kForever};
  const Script tera_bare{.head_names_nothing = true, .claimed = kTera, .tail = kForever};
  run_rows("claim", 1100, {
      {"the file exactly, zeros after it, the HEAD agreeing", Script{.head_length = kSize, .tail = kForever}, kSize,
       true, false, 1, "placed", kSize},
      {"a 200 one byte over, the HEAD agreeing, with the file's SHA-256", one_over, kSize, true, false, 1, "placed",
       kSize},
      {"a 200 one byte over, the HEAD naming nothing, with the file's SHA-256", one_over_bare, kSize, true, false, 1,
       "placed", kSize},
      {"a 200 of 10^12, the HEAD agreeing, with the file's SHA-256", tera, kSize, true, false, 1, "placed", kSize},
      {"a 200 of 10^12, the HEAD naming nothing, with the file's SHA-256", tera_bare, kSize, true, false, 1,
       "placed", kSize},
      {"a rerun's 206 of 10^12 from 10,000, the HEAD agreeing, with the file's SHA-256", tera, kSize, true, false, 1,
       "placed", kSize, 10'000},
      {"a rerun's 206 of 10^12 from 10,000, the HEAD naming nothing, with the file's SHA-256", tera_bare, kSize, true,
       false, 1, "placed", kSize, 10'000},
      // An earlier run's part file that grew past the manifest's size (as
      // one did before this bound) is not resumed: it goes.
      {"an earlier run's 100,000 bytes, past the manifest's 40,000, a 200 of 10^12", tera, kSize, true, false, 1,
       "placed", kSize, 100'000, 0, 0, std::nullopt, 0, "-"},
      {"a 200 one byte over, the HEAD agreeing, with another file's SHA-256", one_over, kSize, true, true, 1,
       kMismatch + kOneOverDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      {"a 200 of 10^12, the HEAD agreeing, with another file's SHA-256", tera, kSize, true, true, 1,
       kMismatch + kTeraDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      {"a 200 of 10^12, the HEAD naming nothing, with another file's SHA-256", tera_bare, kSize, true, true, 1,
       kMismatch + kTeraDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      // Pieced together from a rerun's bytes, it is fetched once more from
      // byte 0 before it fails.
      {"a rerun's 206 of 10^12 from 10,000, with another file's SHA-256", tera, kSize, true, true, 2,
       kMismatch + kTeraDisagrees, 0, 10'000, 0, 0, "sizes-disagree"},
      {"a 200 one byte over, the HEAD agreeing, without a checksum", one_over, kSize, false, false, 1,
       kSentMore + kOneOverDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      {"a 200 of 10^12, the HEAD agreeing, without a checksum", tera, kSize, false, false, 1,
       kSentMore + kTeraDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      {"a 200 of 10^12, the HEAD naming nothing, without a checksum", tera_bare, kSize, false, false, 1,
       kSentMore + kTeraDisagrees, 0, 0, 0, 0, "sizes-disagree"},
      {"a rerun's 206 of 10^12 from 10,000, without a checksum", tera, kSize, false, false, 1,
       kSentMore + kTeraDisagrees, 0, 10'000, 0, 0, "sizes-disagree"},
  });
}

// The same over a real connection: a loopback server whose HEAD and GET
// both name 10^12 bytes and whose GET sends the file's 40,000, then blanks
// for as long as anyone reads. With the file's SHA-256 it is placed after
// one GET; with another file's it fails as the server's, with nothing left
// of it. The part file never holds more than 40,000 bytes. (A download that
// ran on would be cancelled once it counted four times the file.)
TEST_F(LongAnswers, AServerThatNamesATerabyteFillsNoDisk) {
  constexpr std::uint64_t kSeed = 1150;
  const std::string bytes = seeded_bytes(kSeed, 0, kSize);
  std::atomic<std::uint64_t> largest{0};
  testing::FeedServer feed([&](const std::string&) {
    return testing::FeedServer::Reply{.status = 200, .body = bytes, .pad = kTera - kSize};
  });
  int n = 0;
  for (const bool right_sha : {true, false}) {
    SCOPED_TRACE(right_sha ? "the file's SHA-256" : "another file's");
    const std::string file = "tera" + std::to_string(n++) + ".bin";
    Artifact a;
    a.file = file;
    a.method = "zip";
    a.url = feed.base() + file;
    a.size = kSize;
    a.sha256 = digest_of(right_sha ? kSeed : kSeed + 1, kSize);
    const int before = feed.requests();
    auto e = engine({component("c" + std::to_string(n), {a})});
    auto job = start_one(e, "c" + std::to_string(n));
    while (!job->outcome.wait_for([](const JobOutcome& o) { return !o.pending(); }, std::chrono::milliseconds(5))) {
      const fs::path part = fetch::part_path(cache_file(file));
      std::error_code ec;
      const auto held = fs::file_size(part, ec);
      if (!ec && held > largest.load()) largest.store(held);
      if (job->progress->done.load() > 4 * kSize) job->progress->cancel.store(true);
    }
    const JobOutcome outcome = job->outcome.get();
    EXPECT_LE(job->progress->done.load(), kSize);
    // The HEAD that chooses the address, the HEAD of the download, its GET.
    EXPECT_EQ(feed.requests() - before, 3);
    if (right_sha) {
      EXPECT_TRUE(outcome.ready()) << text_of(outcome);
      EXPECT_TRUE(read_text(cache_file(file)) == bytes);
    } else {
      ASSERT_TRUE(outcome.failed());
      EXPECT_TRUE(std::regex_match(text_of(outcome),
                                   std::regex(file + ": " + kMismatch +
                                              "; the server's file is 1000000000000 bytes, the manifest says 40000")))
          << text_of(outcome);
      EXPECT_EQ(outcome.failed()->cause.kind, FailureCause::Kind::sizes_disagree);
      EXPECT_FALSE(fs::exists(fetch::part_path(cache_file(file))));
    }
  }
  EXPECT_LE(largest.load(), kSize);
}

// Sizes that disagree where only the GET names the server's: the manifest
// says 30,000 and gives no SHA-256, the HEAD names no length (or the
// server's 40,000), the GET a 200 of 40,000. The GET's length is a size
// named as the HEAD's is: the download fails as the server's, whichever
// names it, and keeps nothing. One byte over is the same; a GET that names
// the manifest's size is placed, whatever the HEAD says.
TEST_F(LongAnswers, AGetsLengthIsASizeNamedAsTheHeadsIs) {
  constexpr std::uint64_t kListed = 30'000;
  const std::string kSentMore = "the server sent more than the file's 30000 bytes";
  run_rows("named", 1200, {
      {"the HEAD naming nothing, the GET 40,000", Script{.size = kSize, .head_names_nothing = true}, kListed, false,
       false, 1, kSentMore + "; the server's file is 40000 bytes, the manifest says 30000", 0, 0, 0, 0,
       "sizes-disagree"},
      {"the HEAD and the GET 40,000", Script{.size = kSize}, kListed, false, false, 1,
       kSentMore + "; the server's file is 40000 bytes, the manifest says 30000", 0, 0, 0, 0, "sizes-disagree"},
      {"the HEAD naming nothing, the GET one byte over", Script{.size = kListed + 1, .head_names_nothing = true},
       kListed, false, false, 1, kSentMore + "; the server's file is 30001 bytes, the manifest says 30000", 0, 0, 0,
       0, "sizes-disagree"},
      {"the HEAD naming nothing, the GET the manifest's size", Script{.size = kListed, .head_names_nothing = true},
       kListed, false, false, 1, "placed", kListed},
      {"the HEAD 40,000, the GET the manifest's size", Script{.size = kListed, .head_length = kSize}, kListed, false,
       false, 1, "placed", kListed},
  });
}

// Where the manifest names no size, the server's word alone would bound the
// part file: the free space of the download's folder when it began (here
// set to 100,000 bytes), with what its part file held, bounds it instead. A
// size named past it fails the download before a byte is written (at the
// HEAD, or at a GET whose length is the first named), as a full folder
// would: "free space on {folder}" mends it. An answer that names no size
// ends at the room, keeping what it wrote. A file of exactly the room fits.
TEST_F(LongAnswers, WhereOnlyTheServerNamesTheSizeTheFoldersRoomBoundsIt) {
  constexpr std::uint64_t kRoom = 100'000;
  const RoomForTest room(kRoom);
  const std::string folder = std::regex_replace(cache_file("x").parent_path().string(),
                                                std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
  const std::string over = "the server's file is 1000000000000 bytes, more than " + folder +
                           " has room for \\(100000 bytes\\)";
  const std::optional<std::uint64_t> unlisted;
  run_rows("room", 1300, {
      {"the HEAD and the GET naming 10^12, without a checksum", Script{.claimed = kTera, .tail = kForever}, unlisted,
       false, false, 0, over, 0, 0, 0, 0, "disk-full"},
      {"the same with a SHA-256", Script{.claimed = kTera, .tail = kForever}, unlisted, true, false, 0, over, 0, 0,
       kSize, 0, "disk-full"},
      {"the HEAD naming nothing, the GET 10^12", Script{.head_names_nothing = true, .claimed = kTera, .tail = kForever},
       unlisted, false, false, 1, over, 0, 0, 0, 0, "disk-full"},
      {"the HEAD and the GET naming 40,000", Script{}, unlisted, false, false, 1, "placed", kSize},
      {"a file of exactly the room", Script{.size = kRoom}, unlisted, false, false, 1, "placed", kRoom},
      {"a file one byte past the room", Script{.size = kRoom + 1}, unlisted, false, false, 0,
       "the server's file is 100001 bytes, more than " + folder + " has room for \\(100000 bytes\\)", 0, 0, 0, 0,
       "disk-full"},
      {"a file one byte past the room, with a SHA-256", Script{.size = kRoom + 1}, unlisted, true, false, 0,
       "the server's file is 100001 bytes, more than " + folder + " has room for \\(100000 bytes\\)", 0, 0, 0, 0,
       "disk-full"},
      {"nothing naming a size, zeros for ever after the file",
       Script{.head_names_nothing = true, .omit_length = true, .tail = kForever}, unlisted, false, false, 1,
       "the server sent more than " + folder + " has room for \\(100000 bytes\\)", 0, 0, 0, kRoom, "disk-full",
       kRoom},
      // The bytes a rerun holds count in the room: 30,000 held and 100,000
      // free take a file of 130,000 and no more.
      {"a rerun holding 30,000 of a file of 130,000", Script{.size = kRoom + 30'000}, unlisted, false, false, 1,
       "placed", kRoom + 30'000, 30'000},
      {"a rerun holding 30,000 of a file of 130,001", Script{.size = kRoom + 30'001}, unlisted, false, false, 0,
       "the server's file is 130001 bytes, more than " + folder + " has room for \\(130000 bytes\\)", 0, 30'000, 0,
       0, "disk-full", 30'000},
  });
}

// A resume answered 416: the bytes held are the whole file only where the
// length the answer names is theirs. Without a checksum, 40,000 bytes held
// (the manifest's size, and the HEAD's) and a 416 that names 30,000 (a
// server whose file shrank): they cannot be its start, and the file comes
// from byte 0 in the same job; being 30,000 bytes, it fails as the
// server's, keeping those bytes. A 416 that names the 40,000 held places
// them.
TEST_F(LongAnswers, A416ThatNamesAnotherLengthThanTheBytesHeld) {
  run_rows("gone", 1400, {
      {"a 416 naming 30,000 where 40,000 are held, without a checksum",
       Script{.size = 30'000, .head_length = kSize}, kSize, false, false, 2,
       "size mismatch: got 30000 bytes, expected 40000; the server's file is 30000 bytes, the manifest says 40000",
       0, kSize, 0, kSize, "sizes-disagree", 30'000},
      {"a 416 naming the 40,000 held, without a checksum", Script{}, kSize, false, false, 1, "placed", kSize, kSize},
  });
}

// What an answer may add, as the one rule both sinks (one stream and a
// segment) take it from: of a body sent in chunks of 10,000 bytes, the bytes
// kept and how the answer ends; where it runs past its bound, the reason and
// the cause; where its head names a size past the room, the error at once.
TEST(AnswerIntake, TheManifestsSizeBoundsWhatAnAnswerNames) {
  using Then = fetch::Intake::Then;
  constexpr std::uint64_t kRoom = 100'000;
  struct Row {
    const char* name;
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    fetch::Asked asked;
    std::optional<std::uint64_t> listed, probed;
    bool checked;
    std::optional<std::uint64_t> room;
    std::uint64_t body;   // bytes the answer sends
    std::uint64_t kept;   // bytes kept before it ends
    Then then;            // the last chunk's verdict
    std::string error;    // the head's error (nothing kept), or the overrun's reason ("" for none)
    std::string cause;    // its cause's name
  };
  const std::string sent_more = "the server sent more than the file's 40000 bytes";
  const std::string tera = "; the server's file is 1000000000000 bytes, the manifest says 40000";
  const std::string past_room = "the server's file is 100001 bytes, more than /dl has room for (100000 bytes)";
  const Row rows[] = {
      {"a 200 of the manifest's size, with a SHA-256", 200, {{"Content-Length", "40000"}}, {}, kSize, kSize, true,
       std::nullopt, kSize, kSize, Then::more, "", ""},
      {"a 200 one byte over the manifest's size, with a SHA-256", 200, {{"Content-Length", "40001"}}, {}, kSize,
       kSize, true, std::nullopt, kSize + 1, kSize, Then::filled, "", ""},
      {"a 200 of 10^12, with a SHA-256", 200, {{"Content-Length", "1000000000000"}}, {}, kSize, std::nullopt, true,
       std::nullopt, 200'000, kSize, Then::filled, "", ""},
      {"a 200 of 10^12, without a checksum", 200, {{"Content-Length", "1000000000000"}}, {}, kSize, kSize, false,
       std::nullopt, 200'000, kSize, Then::overrun, sent_more + tera, "sizes-disagree"},
      {"a 200 one byte over, without a checksum", 200, {{"Content-Length", "40001"}}, {}, kSize, kSize, false,
       std::nullopt, kSize + 1, kSize, Then::overrun,
       sent_more + "; the server's file is 40001 bytes, the manifest says 40000", "sizes-disagree"},
      {"a 200 without length, one byte over, without a checksum", 200, {}, {}, kSize, kSize, false, std::nullopt,
       kSize + 1, kSize, Then::overrun, sent_more, "too-long"},
      {"a 206 of 10^12 from 10,000, with a SHA-256", 206,
       {{"Content-Range", "bytes 10000-999999999999/1000000000000"}}, {10'000, std::nullopt}, kSize, kSize, true,
       std::nullopt, 200'000, kSize - 10'000, Then::filled, "", ""},
      {"a 206 of 10^12 from 10,000, without a checksum", 206,
       {{"Content-Range", "bytes 10000-999999999999/1000000000000"}}, {10'000, std::nullopt}, kSize, kSize, false,
       std::nullopt, 200'000, kSize - 10'000, Then::overrun, sent_more + tera, "sizes-disagree"},
      // A segment's range past the manifest's size (a plan for a longer
      // file) is held to it, with the reason one stream would give.
      {"a segment's 206 past the manifest's size, without a checksum", 206,
       {{"Content-Range", "bytes 0-59999/60000"}}, {0, 59'999}, kSize, std::nullopt, false, std::nullopt, 60'000,
       kSize, Then::overrun, sent_more + "; the server's file is 60000 bytes, the manifest says 40000",
       "sizes-disagree"},
      {"a segment's 206 past the manifest's size, with a SHA-256", 206, {{"Content-Range", "bytes 0-59999/60000"}},
       {0, 59'999}, kSize, std::nullopt, true, std::nullopt, 60'000, kSize, Then::overrun,
       sent_more + "; the server's file is 60000 bytes, the manifest says 40000", "sizes-disagree"},
      {"a segment's 206 within the manifest's size, with a SHA-256", 206,
       {{"Content-Range", "bytes 0-39999/60000"}, {"Content-Length", "40000"}},
       {0, 39'999}, kSize, std::nullopt, true, std::nullopt, kSize, kSize, Then::more, "", ""},
      // No manifest size: the room.
      {"no manifest size, a 200 of exactly the room", 200, {{"Content-Length", "100000"}}, {}, std::nullopt,
       std::nullopt, false, kRoom, kRoom, kRoom, Then::more, "", ""},
      {"no manifest size, a 200 one byte past the room", 200, {{"Content-Length", "100001"}}, {}, std::nullopt,
       std::nullopt, false, kRoom, kRoom + 1, 0, Then::more, past_room, "disk-full"},
      {"no manifest size, a 206 of a file one byte past the room", 206,
       {{"Content-Range", "bytes 10000-100000/100001"}}, {10'000, std::nullopt}, std::nullopt, std::nullopt, true,
       kRoom, 90'001, 0, Then::more, past_room, "disk-full"},
      {"no manifest size, nothing named, one byte past the room", 200, {}, {}, std::nullopt, std::nullopt, false,
       kRoom, kRoom + 1, kRoom, Then::overrun, "the server sent more than /dl has room for (100000 bytes)",
       "disk-full"},
      {"no manifest size, nothing named, exactly the room", 200, {}, {}, std::nullopt, std::nullopt, false, kRoom,
       kRoom, kRoom, Then::more, "", ""},
      {"no manifest size, the HEAD's size within the room, with a SHA-256", 200, {}, {}, std::nullopt, 50'000, true,
       kRoom, 200'000, 50'000, Then::filled, "", ""},
      {"no manifest size, nothing named, no room measured", 200, {}, {}, std::nullopt, std::nullopt, false,
       std::nullopt, 200'000, 200'000, Then::more, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobProgress progress;
    fetch::TransferWatch watch(progress, {}, row.checked);
    watch.set_sizes(row.listed, row.probed, row.room, "/dl");
    http::ResponseHead head;
    head.status = row.status;
    head.headers = row.headers;
    auto intake = row.status == 200 ? fetch::Intake::whole(head, watch, false)
                                    : fetch::Intake::partial(head, "u", row.asked, watch);
    if (!row.error.empty() && row.kept == 0) {
      ASSERT_FALSE(intake);
      EXPECT_EQ(intake.error().text, row.error);
      EXPECT_EQ(cause_name(intake.error().cause.kind), row.cause);
      EXPECT_EQ(intake.error().fault, fetch::Fault::local);
      continue;
    }
    ASSERT_TRUE(intake) << intake.error().text;
    std::uint64_t kept = 0;
    Then then = Then::more;
    for (std::uint64_t sent = 0; sent < row.body && then == Then::more;) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(10'000, row.body - sent));
      const auto take = intake->take(chunk);
      kept += take.keep;
      then = take.then;
      sent += chunk;
    }
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(static_cast<int>(then), static_cast<int>(row.then));
    if (then == Then::overrun) {
      EXPECT_EQ(intake->overrun().text, row.error);
      EXPECT_EQ(cause_name(intake->overrun().cause.kind), row.cause);
      // The bytes of a longer file go; those that met the room stay.
      EXPECT_EQ(intake->drops_bytes(), row.cause != "disk-full");
    } else {
      EXPECT_TRUE(intake->ended("u")) << "an answer that brought what it may is whole";
    }
  }
}

// The segment sink ends an answer that runs past the file's size as one
// stream does, with the same reason and cause: a segment asked 0-39,999 of
// a download whose manifest says 30,000 (no SHA-256), from a server whose
// file is 40,000 bytes.
TEST_F(LongAnswers, ASegmentThatRunsPastTheSizeSaysWhyAsOneStreamDoes) {
  server_.add_file("/seg.bin", kSize, 1500);
  const fs::path dest = tmp_ / "seg.bin";
  std::vector<fetch::Segment> segs{fetch::Segment{0, kSize - 1, 0}};
  fetch::SegmentCounters counters(segs);
  JobProgress progress;
  std::atomic<bool> no_range{false};
  testing::write_text(fetch::part_path(dest), std::string(kSize, '\0'));
  fetch::TransferWatch watch(progress, {}, false);
  watch.set_sizes(30'000, std::nullopt);
  auto client = http::Client::create();
  ASSERT_TRUE(client) << client.error();
  auto got = fetch::fetch_segment(**client, server_.url("/seg.bin"), fetch::part_path(dest), counters, progress,
                                  no_range, 0, kSize, 0, kSize - 1, &watch);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            "the server sent more than the file's 30000 bytes; the server's file is 40000 bytes, the manifest says "
            "30000");
  EXPECT_EQ(got.error().cause.kind, FailureCause::Kind::sizes_disagree);
  EXPECT_EQ(got.error().fault, fetch::Fault::size);
}

}  // namespace
}  // namespace veltrane::installer
