#include "veltrane/installer/fetch/fetch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "test_env.hpp"
#include "test_http_server.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/head_probe.hpp"

namespace veltrane::installer {
namespace fetch_test {

namespace fs = std::filesystem;
using testing::FileBehaviour;
using testing::read_text;
using testing::seeded_bytes;
using testing::TempDir;
using testing::TestHttpServer;
using testing::write_text;

std::shared_ptr<http::Client> make_client() {
  auto client = http::Client::create();
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// Back-offs in milliseconds, so that retries run at once.
class FastTiming {
 public:
  FastTiming() {
    fetch::Timing t;
    t.attempt_backoff = std::chrono::milliseconds(1);
    t.segment_backoff = std::chrono::milliseconds(1);
    t.saver_period = std::chrono::milliseconds(20);
    t.background_poll = std::chrono::milliseconds(20);
    fetch::set_timing(t);
  }
  ~FastTiming() { fetch::set_timing(fetch::Timing{}); }
};

// ---- texts -------------------------------------------------------------------

// A fault with no detail of its own (an empty error text) reads as its
// step alone: a reason never ends in a separator.
TEST(FetchMessages, AnEmptyDetailLeavesNoSeparator) {
  namespace m = fetch_messages;
  const fs::path part = "/tmp/x.part";
  const struct {
    std::string with, without, bare;
  } rows[] = {
      {m::get_failed("http://h/f", "boom"), m::get_failed("http://h/f", ""), "GET http://h/f"},
      {m::read_failed("http://h/f", "boom"), m::read_failed("http://h/f", ""), "read http://h/f"},
      {m::head_failed("http://h/f", "boom"), m::head_failed("http://h/f", ""), "HEAD http://h/f"},
      {m::open_failed(part, "boom"), m::open_failed(part, ""), "open /tmp/x.part"},
      {m::write_failed("boom"), m::write_failed(""), "write"},
      {m::job_failed("f.gguf", "boom"), m::job_failed("f.gguf", ""), "f.gguf"},
      {m::segment_task("boom"), m::segment_task(""), "segment task"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bare);
    EXPECT_EQ(row.with, row.bare + ": boom");
    EXPECT_EQ(row.without, row.bare);
  }
}

// ---- the resume record -------------------------------------------------------

TEST(SegStateFormat, WritesCompactJsonInKeyOrder) {
  const fetch::SegState state{"http://h/a \"b\"", 300, {{0, 149, 10}, {150, 299, 0}}};
  EXPECT_EQ(fetch::write_seg_state(state),
            R"({"url":"http://h/a \"b\"","total":300,"segs":[[0,149,10],[150,299,0]]})");
  auto back = fetch::read_seg_state(fetch::write_seg_state(state));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);
}

TEST(SegStateFormat, ReaderAcceptsAnyOrderUnknownKeysAndTheArrayForm) {
  const fetch::SegState expected{"u", 10, {{0, 4, 1}, {5, 9, 5}}};
  for (const std::string text : {
           R"({"segs":[[0,4,1],[5,9,5]],"total":10,"url":"u"})",
           R"({"url":"u","extra":{"x":[1,2]},"total":10,"segs":[[0,4,1],[5,9,5]]})",
           R"(["u",10,[[0,4,1],[5,9,5]]])",
           " \n{\"url\":\"u\",\"total\":10,\"segs\":[[0,4,1],[5,9,5]]}\n ",
       }) {
    SCOPED_TRACE(text);
    auto got = fetch::read_seg_state(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected);
  }
}

TEST(SegStateFormat, ReaderRefusesBrokenRecords) {
  const struct {
    std::string text;
    std::string error_part;
  } rows[] = {
      {R"({"url":"u","url":"v","total":1,"segs":[]})", "duplicate field `url`"},
      {R"({"url":"u","segs":[]})", "missing field `total`"},
      {R"({"url":"u","total":1})", "missing field `segs`"},
      {R"({"url":"u","total":1,"segs":{}})", "a sequence"},
      {R"({"url":"u","total":1,"segs":[[0,1]]})", "an array of length 3"},
      {R"({"url":"u","total":1,"segs":[[0,1,2,3]]})", "an array of length 3"},
      {R"({"url":"u","total":1,"segs":[[0,-1,0]]})", "u64"},
      {R"({"url":"u","total":1.5,"segs":[]})", "u64"},
      {R"({"url":7,"total":1,"segs":[]})", "a string"},
      {R"({"url":"u","total":1,"segs":[]} x)", ""},
      {R"({"url":"u","total":1,"segs":[[0,1,)", ""},
      {R"(["u",1])", "3 elements"},
      {"", ""},
      {"null", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = fetch::read_seg_state(row.text);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(row.error_part), std::string::npos) << got.error();
  }
}

// ---- the plan ----------------------------------------------------------------

TEST(SegmentPlan, SplitsFromFortyEightMebibytes) {
  constexpr std::uint64_t MiB = 1 << 20;
  EXPECT_TRUE(fetch::use_segments(true, 50'331'648, true));
  EXPECT_FALSE(fetch::use_segments(true, 50'331'647, true));
  EXPECT_FALSE(fetch::use_segments(false, 100 * MiB, true));
  EXPECT_FALSE(fetch::use_segments(true, std::nullopt, true));
  EXPECT_FALSE(fetch::use_segments(true, 100 * MiB, false));

  const struct {
    std::uint64_t size;
    std::size_t count;
    std::uint64_t first_length;
  } rows[] = {
      {50'331'648, 2, 25'165'824},
      {100 * MiB, 2, 52'428'800},
      {500 * MiB, 8, 65'536'000},
      {8 * 48 * MiB, 8, 48 * MiB},
      {20000 * MiB, 8, 2500 * MiB},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const auto segs = fetch::plan_segments(row.size);
    ASSERT_EQ(segs.size(), row.count);
    EXPECT_EQ(segs[0].length(), row.first_length);
    std::uint64_t next = 0;
    for (const auto& s : segs) {
      EXPECT_EQ(s.start, next);
      EXPECT_EQ(s.done, 0u);
      next = s.end + 1;
    }
    EXPECT_EQ(next, row.size);
  }
  const auto uneven = fetch::plan_segments(100'000'001);
  ASSERT_EQ(uneven.size(), 2u);
  EXPECT_EQ(uneven[0], (fetch::Segment{0, 50'000'000, 0}));
  EXPECT_EQ(uneven[1], (fetch::Segment{50'000'001, 100'000'000, 0}));
}

// Stale and corrupt resume records are not kept.
TEST(SegmentPlan, KeepsOnlyARecordThatDescribesThisFile) {
  const std::string url = "http://h/f";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> part_length;
    bool keep;
  } rows[] = {
      {"valid", R"({"url":"http://h/f","total":100,"segs":[[0,49,10],[50,99,50]]})", 100, true},
      {"other url", R"({"url":"http://mirror/f","total":100,"segs":[[0,49,10],[50,99,0]]})", 100,
       false},
      {"other total", R"({"url":"http://h/f","total":90,"segs":[[0,44,0],[45,89,0]]})", 100, false},
      {"part of other length", R"({"url":"http://h/f","total":100,"segs":[[0,49,0],[50,99,0]]})",
       60, false},
      {"no part file", R"({"url":"http://h/f","total":100,"segs":[[0,49,0],[50,99,0]]})",
       std::nullopt, false},
      {"gap between segments", R"({"url":"http://h/f","total":100,"segs":[[0,39,0],[50,99,0]]})",
       100, false},
      {"overlap", R"({"url":"http://h/f","total":100,"segs":[[0,59,0],[50,99,0]]})", 100, false},
      {"short of the end", R"({"url":"http://h/f","total":100,"segs":[[0,49,0],[50,89,0]]})", 100,
       false},
      {"past the end", R"({"url":"http://h/f","total":100,"segs":[[0,49,0],[50,109,0]]})", 100,
       false},
      {"done past its length", R"({"url":"http://h/f","total":100,"segs":[[0,49,51],[50,99,0]]})",
       100, false},
      {"no segments", R"({"url":"http://h/f","total":100,"segs":[]})", 100, false},
      {"torn write", R"({"url":"http://h/f","total":100,"segs":[[0,49,10],[50,9)", 100, false},
      {"empty file", "", 100, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fetch::keep_record(fetch::read_seg_state(row.text), url, 100, row.part_length),
              row.keep);
  }
}

TEST(SegmentPlan, ReadsContentRange) {
  using R = fetch::ContentRange;
  const struct {
    std::string text;
    std::optional<R> range;
  } rows[] = {
      {"bytes 0-99/100", R{0, 99, 100}},
      {"bytes 5-5/*", R{5, 5, std::nullopt}},
      {"bytes 10-9/100", std::nullopt},
      {"bytes */100", std::nullopt},
      {"bits 0-1/2", std::nullopt},
      {"bytes 0-1/2x", std::nullopt},
      {"bytes 0-99999999999999999999/1", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fetch::parse_content_range(row.text), row.range);
  }
}

// A 416 names the file's length as "bytes */LENGTH"; nothing else counts.
TEST(SegmentPlan, ReadsTheLengthA416Names) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> length;
  } rows[] = {
      {"bytes */40000", 40'000},
      {"bytes */0", 0},
      {"bytes */18446744073709551615", UINT64_MAX},
      {"bytes */18446744073709551616", std::nullopt},
      {"bytes */", std::nullopt},
      {"bytes */40000 ", std::nullopt},
      {"bytes */+40000", std::nullopt},
      {"bytes */4e4", std::nullopt},
      {"bytes 0-9/40000", std::nullopt},
      {"bytes  */40000", std::nullopt},
      {"bits */40000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fetch::parse_unsatisfied_range(row.text), row.length);
  }
}

// What a resume sends back as If-Range: a strong ETag, else Last-Modified,
// and only a value that can go back as it is.
TEST(IfRangeValidator, TakesAStrongETagElseTheDateAndNothingUnsendable) {
  const std::string date = "Mon, 01 Jan 2024 00:00:00 GMT";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> sent;
  } rows[] = {
      {"a strong ETag", {{"ETag", "\"v1\""}, {"Last-Modified", date}}, "\"v1\""},
      {"a name in another case", {{"etag", "\"v1\""}}, "\"v1\""},
      {"a weak ETag: the date", {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},
      {"a weak ETag alone", {{"ETag", "W/\"v1\""}}, std::nullopt},
      {"a lower-case w/ is no weak mark", {{"ETag", "w/\"v1\""}}, "w/\"v1\""},
      {"the date alone", {{"Last-Modified", date}}, date},
      {"an empty ETag: the date", {{"ETag", ""}, {"Last-Modified", date}}, date},
      {"a control character", {{"ETag", "\"v1\r\nX: y\""}}, std::nullopt},
      {"a byte past ASCII", {{"ETag", "\"v\xC3\xA9\""}}, std::nullopt},
      {"256 bytes", {{"ETag", std::string(256, 'e')}}, std::string(256, 'e')},
      {"257 bytes: the date", {{"ETag", std::string(257, 'e')}, {"Last-Modified", date}}, date},
      {"neither", {{"Content-Length", "4"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    http::ResponseHead head;
    head.status = 200;
    head.headers = row.headers;
    EXPECT_EQ(fetch::if_range_validator(head), row.sent);
  }
}

// ---- HEAD probes -------------------------------------------------------------

TEST(HeadProbe, ParsesContentLength) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> value;
  } rows[] = {
      {"123", 123},       {"+123", 123},          {"0", 0},
      {"", std::nullopt}, {"+", std::nullopt},    {"-1", std::nullopt},
      {"1 2", std::nullopt}, {"12a", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"18446744073709551615", UINT64_MAX},       {"\xc3\xa9", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fetch::parse_content_length(row.text), row.value);
  }
}

TEST(HeadProbe, ReportsLengthRangesAndErrors) {
  TestHttpServer server;
  server.add_file("/ranges.bin", 4096, 1);
  FileBehaviour plain;
  plain.accept_ranges = false;
  plain.omit_length = true;
  server.add_file("/plain.bin", 4096, 1, plain);
  FileBehaviour refuse;
  refuse.refuse_head = true;
  server.add_file("/refuse.bin", 4096, 1, refuse);
  auto client = make_client();

  auto ranges = fetch::head_probe(*client, server.url("/ranges.bin"));
  ASSERT_TRUE(ranges) << ranges.error();
  EXPECT_EQ(*ranges, (fetch::HeadResult{4096, true}));

  auto no_length = fetch::head_probe(*client, server.url("/plain.bin"));
  ASSERT_TRUE(no_length) << no_length.error();
  EXPECT_EQ(*no_length, (fetch::HeadResult{std::nullopt, false}));

  auto refused = fetch::head_probe(*client, server.url("/refuse.bin"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HEAD " + server.url("/refuse.bin") + ": HTTP 405");

  auto missing = fetch::head_probe(*client, server.url("/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HEAD " + server.url("/none") + ": HTTP 404");
}

TEST(HeadProbe, ANetworkFailureNamesTheUrl) {
  int port = 0;
  {
    TestHttpServer gone;
    port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto client = make_client();
  auto got = fetch::head_probe(*client, url);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("HEAD " + url + ": ", 0), 0u) << got.error();
}

TEST(HeadProbe, FirstReachableSkipsFailuresAndStopsAtTheFirstAnswer) {
  TestHttpServer server;
  FileBehaviour refuse;
  refuse.refuse_head = true;
  server.add_file("/refuse.bin", 10, 1, refuse);
  FileBehaviour no_length;
  no_length.omit_length = true;
  server.add_file("/nolength.bin", 10, 1, no_length);
  server.add_file("/good.bin", 10, 1);
  auto client = make_client();
  const auto limit = std::chrono::seconds(5);

  auto got = fetch::first_reachable(
      *client, {server.url("/refuse.bin"), server.url("/none"), server.url("/good.bin")}, limit);
  EXPECT_EQ(got, (fetch::Reachable{server.url("/good.bin"), 10}));

  got = fetch::first_reachable(*client, {server.url("/nolength.bin"), server.url("/good.bin")},
                               limit);
  EXPECT_EQ(got, (fetch::Reachable{server.url("/nolength.bin"), std::nullopt}));

  EXPECT_FALSE(fetch::first_reachable(*client, {server.url("/refuse.bin")}, limit));
  EXPECT_FALSE(fetch::first_reachable(*client, {}, limit));
}

TEST(HeadProbe, FirstReachableAbandonsAUrlAtItsLimit) {
  TestHttpServer server;
  server.add_file("/slow.bin", 10, 1);
  server.gate("/slow.bin", 1000);  // never answers
  server.add_file("/good.bin", 10, 1);
  auto client = make_client();
  auto got = fetch::first_reachable(*client, {server.url("/slow.bin"), server.url("/good.bin")},
                                    std::chrono::milliseconds(300));
  EXPECT_EQ(got, (fetch::Reachable{server.url("/good.bin"), 10}));
}

// ---- files -------------------------------------------------------------------

TEST(FetchFiles, RemoveDownloadDeletesAllFourAndIgnoresMissingOnes) {
  TempDir tmp;
  const fs::path dest = tmp / "a.bin";
  for (const auto& p : {dest, fetch::part_path(dest), fetch::state_path(dest), fetch::ok_path(dest)}) {
    write_text(p, "x");
  }
  write_text(tmp / "a.bin.other", "keep");
  fetch::remove_download(dest);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(fetch::part_path(dest)));
  EXPECT_FALSE(fs::exists(fetch::state_path(dest)));
  EXPECT_FALSE(fs::exists(fetch::ok_path(dest)));
  EXPECT_TRUE(fs::exists(tmp / "a.bin.other"));
  fetch::remove_download(dest);  // nothing left: no error
}

TEST(FetchFiles, LabelAndMarker) {
  EXPECT_EQ(fetch::file_label("/x/y/model.gguf"), "model.gguf");
  EXPECT_EQ(fetch::file_label("/x/y/"), "");
  EXPECT_EQ(fetch::file_label(fs::path("/x/bad\xff.bin")), "bad\xef\xbf\xbd.bin");
  TempDir tmp;
  ASSERT_TRUE(fetch::write_marker(tmp / "m.ok", "abc"));
  ASSERT_TRUE(fetch::write_marker(tmp / "m.ok", "de"));
  EXPECT_EQ(read_text(tmp / "m.ok"), "de");
  auto failed = fetch::write_marker(tmp / "missing" / "m.ok", "abc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(FetchFiles, SaverWritesTheFinalCountersOnStop) {
  FastTiming fast;
  TempDir tmp;
  const std::vector<fetch::Segment> segs = {{0, 9, 0}, {10, 19, 3}};
  fetch::SegmentCounters counters(segs);
  fetch::StopSignal stop;
  std::thread saver([&] {
    fetch::save_part_state(fetch::SegState{"u", 20, segs}, tmp / "s.json", counters, stop);
  });
  counters[0].store(7);
  counters[1].store(10);
  stop.set();
  saver.join();
  EXPECT_EQ(read_text(tmp / "s.json"), R"({"url":"u","total":20,"segs":[[0,9,7],[10,19,10]]})");
}

// ---- hashing -----------------------------------------------------------------

TEST(HashFile, GivesLowerCaseHexSha256) {
  TempDir tmp;
  const struct {
    std::string content;
    std::string digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    write_text(tmp / "f", row.content);
    JobProgress progress;
    auto got = fetch::hash_file(tmp / "f", progress);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, row.digest);
    EXPECT_EQ(progress.verified.load(), row.content.size());
  }
  // Larger than one block: the same digest through spawn_hash.
  write_text(tmp / "big", seeded_bytes(9, 0, 9 << 20));
  auto progress = std::make_shared<JobProgress>();
  auto threaded = fetch::spawn_hash(tmp / "big", progress).get();
  JobProgress again;
  auto inline_digest = fetch::hash_file(tmp / "big", again);
  ASSERT_TRUE(threaded && inline_digest);
  EXPECT_EQ(threaded->back(), *inline_digest);
  EXPECT_EQ(progress->verified.load(), 9u << 20);

  // The digests of the file's first bytes, taken in the same read: at its
  // start, inside a block, on a block's edge and one byte either side of it,
  // at its end, and past it (none).
  const std::vector<std::uint64_t> marks = {0, 3, (4u << 20) - 1, 4u << 20, (4u << 20) + 1, 9u << 20, (9u << 20) + 1};
  auto at_marks = fetch::spawn_hash(tmp / "big", std::make_shared<JobProgress>(), marks).get();
  ASSERT_TRUE(at_marks) << at_marks.error();
  ASSERT_EQ(at_marks->size(), marks.size() + 1);
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    SCOPED_TRACE(marks[i]);
    write_text(tmp / "prefix", seeded_bytes(9, 0, static_cast<std::size_t>(marks[i])));
    JobProgress p;
    auto prefix = fetch::hash_file(tmp / "prefix", p);
    ASSERT_TRUE(prefix);
    EXPECT_EQ((*at_marks)[i], *prefix);
  }
  EXPECT_EQ((*at_marks)[marks.size() - 1], "");
  EXPECT_EQ(at_marks->back(), *inline_digest);
}

TEST(HashFile, ErrorsAndCancel) {
  TempDir tmp;
  JobProgress progress;
  auto missing = fetch::hash_file(tmp / "none", progress);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + (tmp / "none").string() +
                                 ": No such file or directory (os error 2)");
  write_text(tmp / "f", "abc");
  progress.cancel.store(true);
  auto cancelled = fetch::hash_file(tmp / "f", progress);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(progress.verified.load(), 0u);
}

// ---- one stream --------------------------------------------------------------

class FetchSingle : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSize = 3'000'000;
  static constexpr std::uint64_t kSeed = 42;
  void SetUp() override { server_.add_file("/f.bin", kSize, kSeed); }

  fetch::FetchResult<> run() { return fetch::fetch_single(*client_, url(), dest_, progress_); }
  std::string url() const { return server_.url("/f.bin"); }
  fs::path part() const { return fetch::part_path(dest_); }
  std::string whole() const { return seeded_bytes(kSeed, 0, kSize); }

  FastTiming fast_;
  TestHttpServer server_;
  TempDir tmp_;
  std::shared_ptr<http::Client> client_ = make_client();
  fs::path dest_ = tmp_ / "f.bin";
  JobProgress progress_;
};

TEST_F(FetchSingle, DownloadsTheWholeFileAndLearnsItsLength) {
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(part()), whole());
  EXPECT_EQ(progress_.total.load(), kSize);
  EXPECT_EQ(progress_.done.load(), kSize);
  ASSERT_EQ(server_.log().size(), 1u);
  EXPECT_FALSE(server_.log()[0].range);
  struct stat st {};
  ASSERT_EQ(::stat(part().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

// The three answers to a resumed request.
TEST_F(FetchSingle, ResumeAnswers) {
  const struct {
    const char* name;
    FileBehaviour behaviour;
    std::uint64_t have;
    std::string expected_range;
  } rows[] = {
      {"206 appends", FileBehaviour{}, 1'000'000, "bytes=1000000-"},
      {"200 starts over", FileBehaviour{.ignore_range = true}, 1'000'000, "bytes=1000000-"},
      {"416 means complete", FileBehaviour{}, kSize, "bytes=3000000-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.set_behaviour("/f.bin", row.behaviour);
    server_.clear_log();
    // A part file with the right first bytes (garbage for the 200 case: it
    // must be replaced, not kept).
    std::string prefix = seeded_bytes(kSeed, 0, row.have);
    if (row.behaviour.ignore_range) prefix.assign(row.have, 'x');
    write_text(part(), prefix);
    progress_.done.store(0);
    ASSERT_TRUE(run());
    EXPECT_EQ(read_text(part()), whole());
    ASSERT_EQ(server_.log().size(), 1u);
    EXPECT_EQ(server_.log()[0].range, row.expected_range);
    fs::remove(part());
  }
}

// A part file preallocated by a segmented transfer has holes: it must not be
// resumed by its length (that would take the holes for data).
TEST_F(FetchSingle, AResumeRecordMeansStartingOver) {
  std::string holes(kSize, '\0');
  write_text(part(), holes);
  write_text(fetch::state_path(dest_), R"({"url":"x","total":3000000,"segs":[[0,2999999,0]]})");
  write_text(fetch::ok_path(dest_), "stale");
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(part()), whole());
  ASSERT_EQ(server_.log().size(), 1u);
  EXPECT_FALSE(server_.log()[0].range);
  EXPECT_FALSE(fs::exists(fetch::state_path(dest_)));
  EXPECT_FALSE(fs::exists(fetch::ok_path(dest_)));
}

TEST_F(FetchSingle, ErrorTexts) {
  const struct {
    const char* name;
    FileBehaviour behaviour;
    std::uint64_t have;
    std::string error;  // "{url}" stands for the URL
  } rows[] = {
      {"status", FileBehaviour{.status = 503}, 0, "GET {url}: HTTP 503"},
      {"misplaced 206", FileBehaviour{.fault_times = 1, .range_shift = -10}, 1000,
       "GET {url}: Content-Range bytes 990-2999989/3000000 does not start at byte 1000"},
      {"short 206", FileBehaviour{.fault_times = 1, .short_by = 5}, 1000,
       "read {url}: the answer carried 2998995 bytes where 2999000 were asked for"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.set_behaviour("/f.bin", row.behaviour);
    fs::remove(part());
    if (row.have) write_text(part(), seeded_bytes(kSeed, 0, row.have));
    auto got = run();
    std::string expected = row.error;
    expected.replace(expected.find("{url}"), 5, url());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, expected);
  }
}

TEST_F(FetchSingle, ACutConnectionKeepsWhatWasWrittenForTheNextAttempt) {
  server_.set_behaviour("/f.bin", FileBehaviour{.fault_times = 1, .cut_after = 2'500'000});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text.rfind("read " + url() + ": ", 0), 0u) << got.error().text;
  // Every byte of the cut answer is in the part file, also those still in
  // the write buffer when the connection broke.
  const std::string kept = read_text(part());
  ASSERT_EQ(kept.size(), 2'500'000u);
  EXPECT_TRUE(kept == seeded_bytes(kSeed, 0, kept.size()));
  EXPECT_EQ(progress_.done.load(), 2'500'000u);
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(part()), whole());
  EXPECT_EQ(server_.log().back().range, "bytes=2500000-");
}

// A cancel keeps what came before it: the bytes received are written, and
// the next run resumes after them.
TEST_F(FetchSingle, ACancelStopsTheStreamAndKeepsWhatCame) {
  server_.set_behaviour("/f.bin", FileBehaviour{.fault_times = 1, .stall_after = 100'000,
                                                 .stall_for = std::chrono::seconds(20)});
  std::thread canceller([&] {
    while (progress_.done.load() < 100'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    progress_.cancel.store(true);
  });
  auto got = run();
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "cancelled");
  EXPECT_TRUE(read_text(part()) == seeded_bytes(kSeed, 0, 100'000));
}

TEST_F(FetchSingle, ABodyWithoutLengthLeavesTheTotalUnknown) {
  server_.set_behaviour("/f.bin", FileBehaviour{.omit_length = true});
  ASSERT_TRUE(run());
  EXPECT_EQ(progress_.total.load(), 0u);
  EXPECT_EQ(read_text(part()), whole());
}

// ---- what may already lie at a download file's name --------------------------

// Something another user of a shared models folder could leave at a name the
// download is about to use: the download never writes through it, never
// blocks on it, and leaves it and whatever it leads to as they were.
struct InTheWay {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& tmp)> make;
  bool link;  // else a FIFO
};

// The length of the file every download test below fetches.
constexpr std::uint64_t kWholeLength = 3'000'000;

std::vector<InTheWay> things_in_the_way() {
  return {
      {"a link to a file",
       [](const fs::path& at, const fs::path& tmp) {
         write_text(tmp / "precious", "precious");
         fs::create_symlink(tmp / "precious", at);
       },
       true},
      // Already as long as the download: a resume through it would find
      // nothing left to fetch.
      {"a link to a file of the full length",
       [](const fs::path& at, const fs::path& tmp) {
         write_text(tmp / "whole", std::string(kWholeLength, 'w'));
         fs::create_symlink(tmp / "whole", at);
       },
       true},
      {"a link to /dev/null", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/null", at); }, true},
      {"a dangling link", [](const fs::path& at, const fs::path& tmp) { fs::create_symlink(tmp / "nowhere", at); }, true},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
  };
}

// What lies at `at` is still the thing `make` put there, and what a link
// leads to is untouched (a dangling link's target still does not exist).
void expect_untouched(const InTheWay& thing, const fs::path& at, const fs::path& tmp) {
  const auto status = fs::symlink_status(at);
  if (thing.link) {
    ASSERT_TRUE(fs::is_symlink(status)) << at;
  } else {
    EXPECT_TRUE(fs::is_fifo(status)) << at;
  }
  EXPECT_EQ(read_text(tmp / "precious"), fs::exists(tmp / "precious") ? "precious" : "");
  EXPECT_EQ(read_text(tmp / "whole"),
            fs::exists(tmp / "whole") ? std::string(kWholeLength, 'w') : "");
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

constexpr const char* kLinkAtTheName = "a link is at that name, and links are not followed";
constexpr const char* kNotARegularFile = "not a regular file";

class DownloadFiles : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSize = kWholeLength;
  static constexpr std::uint64_t kSeed = 5;
  void SetUp() override { server_.add_file("/f.bin", kSize, kSeed); }
  std::string url() const { return server_.url("/f.bin"); }

  FastTiming fast_;
  TestHttpServer server_;
  std::shared_ptr<http::Client> client_ = make_client();
};

// A link or a FIFO at "<dest>.part": one stream and a segmented transfer
// both refuse it before any request, with a clear error, and write nothing
// through it. Neither takes the length of what a link leads to for bytes
// already fetched.
TEST_F(DownloadFiles, ALinkOrAFifoAtThePartNameIsRefused) {
  for (const auto& thing : things_in_the_way()) {
    for (const bool segmented : {false, true}) {
      SCOPED_TRACE(std::string(thing.name) + (segmented ? ", segments" : ", one stream"));
      TempDir tmp;
      const fs::path dest = tmp / "f.bin";
      const fs::path part = fetch::part_path(dest);
      thing.make(part, tmp.path());
      server_.clear_log();
      auto progress = std::make_shared<JobProgress>();
      auto got = segmented ? fetch::fetch_segmented(*client_, url(), dest, kSize, progress)
                           : fetch::fetch_single(*client_, url(), dest, *progress);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "open " + part.string() + ": " +
                                 (thing.link ? kLinkAtTheName : kNotARegularFile));
      EXPECT_TRUE(server_.log().empty());
      expect_untouched(thing, part, tmp.path());
    }
  }
}

// A resume record beside a part file of the whole length behind a link:
// neither a record with segments left to fetch nor one whose segments are
// all written lets the transfer through it.
TEST_F(DownloadFiles, ASegmentDoesNotOpenThePartFileThroughALink) {
  for (const bool all_done : {false, true}) {
    SCOPED_TRACE(all_done ? "every segment written" : "segments left");
    TempDir tmp;
    const fs::path dest = tmp / "f.bin";
    write_text(tmp / "whole", std::string(kSize, 'w'));
    fs::create_symlink(tmp / "whole", fetch::part_path(dest));
    auto segs = fetch::plan_segments(kSize);
    if (all_done) {
      for (auto& s : segs) s.done = s.length();
    }
    write_text(fetch::state_path(dest), fetch::write_seg_state(fetch::SegState{url(), kSize, segs}));
    auto progress = std::make_shared<JobProgress>();
    auto got = fetch::fetch_segmented(*client_, url(), dest, kSize, progress);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "open " + fetch::part_path(dest).string() + ": " + kLinkAtTheName);
    EXPECT_EQ(read_text(tmp / "whole"), std::string(kSize, 'w'));
    EXPECT_TRUE(fs::is_symlink(fetch::part_path(dest)));
  }
}

// The checks and the rename that follow a transfer, each on its own: a link
// or a FIFO at "<dest>.part" is neither measured through nor given the
// download's name, and an old file at that name stays.
TEST_F(DownloadFiles, TheLengthCheckAndTheRenameRefuseALinkOrAFifoAtThePartName) {
  for (const auto& thing : things_in_the_way()) {
    SCOPED_TRACE(thing.name);
    TempDir tmp;
    const fs::path dest = tmp / "f.bin";
    const fs::path part = fetch::part_path(dest);
    thing.make(part, tmp.path());
    write_text(dest, "old");
    const std::string why = thing.link ? kLinkAtTheName : kNotARegularFile;

    JobProgress progress;
    for (const auto size : {std::optional<std::uint64_t>(kSize), std::optional<std::uint64_t>()}) {
      auto length = fetch::check_length(dest, fetch::FileSizes(size, std::nullopt, false), progress);
      ASSERT_FALSE(length);
      EXPECT_EQ(length.error().text, "open " + part.string() + ": " + why);
    }
    auto named = fetch::finalize(dest);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().text, "finalize " + dest.string() + ": " + why);
    EXPECT_EQ(read_text(dest), "old");
    expect_untouched(thing, part, tmp.path());
  }
}

// The length check's reason says that the server's file is another size
// than the manifest's only where the server named that length (in an
// answer), and so does its cause, which no rerun mends; a part file that
// merely fell short says only what it holds, and a rerun resumes it. A
// part file longer than the file is deleted.
TEST(CheckLength, SaysTheSizesDisagreeOnlyWhereTheServerNamedTheLength) {
  using Kind = FailureCause::Kind;
  const struct {
    const char* name;
    std::optional<std::uint64_t> listed, probed, answered;
    std::string error;
    Kind cause;
  } rows[] = {
      {"the manifest's size, nothing named", 40'000, std::nullopt, std::nullopt,
       "size mismatch: got 30000 bytes, expected 40000", Kind::none},
      {"the manifest's size, the answer's another", 40'000, std::nullopt, 30'000,
       "size mismatch: got 30000 bytes, expected 40000; the server's file is 30000 bytes, the manifest says 40000",
       Kind::sizes_disagree},
      {"the manifest's size, the answer's one byte more than the part file", 40'000, std::nullopt, 30'001,
       "size mismatch: got 30000 bytes, expected 40000", Kind::none},
      {"the HEAD's size, no manifest size", std::nullopt, 40'000, std::nullopt,
       "size mismatch: got 30000 bytes, expected 40000", Kind::none},
      // Longer than the size the download knows: the part file goes, and
      // the sizes named still say why.
      {"three sizes: the manifest's, the HEAD's and the answer's", 20'000, 25'000, 30'000,
       "size mismatch: got 30000 bytes, expected 20000; the server's file is 30000 bytes, the manifest says 20000",
       Kind::sizes_disagree},
      {"longer than the HEAD's size, no manifest size", std::nullopt, 25'000, 30'000,
       "size mismatch: got 30000 bytes, expected 25000", Kind::too_long},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    const fs::path dest = tmp / "f.bin";
    write_text(fetch::part_path(dest), std::string(30'000, 'x'));
    fetch::FileSizes sizes(row.listed, row.probed, false);
    if (row.answered) sizes.named(*row.answered);
    JobProgress progress;
    auto length = fetch::check_length(dest, sizes, progress);
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error().text, row.error);
    EXPECT_EQ(length.error().fault, fetch::Fault::size);
    EXPECT_EQ(length.error().cause.kind, row.cause);
    const bool longer = row.probed && *row.probed < 30'000;
    EXPECT_EQ(fs::exists(fetch::part_path(dest)), !longer) << "a shorter part file is kept for resuming";
  }
}

// A link or a FIFO at the resume record's or the marker's name: the record
// is neither read nor written through it (nothing blocks, the download goes
// on without a record), a single stream still takes it as the sign of a part
// file with holes, and the marker is refused.
TEST_F(DownloadFiles, ALinkOrAFifoAtTheRecordOrMarkerNameIsNotWrittenThrough) {
  for (const auto& thing : things_in_the_way()) {
    SCOPED_TRACE(thing.name);
    TempDir tmp;
    const fs::path dest = tmp / "f.bin";
    thing.make(fetch::state_path(dest), tmp.path());
    auto progress = std::make_shared<JobProgress>();
    auto got = fetch::fetch_segmented(*client_, url(), dest, kSize, progress);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(read_text(fetch::part_path(dest)), seeded_bytes(kSeed, 0, kSize));
    expect_untouched(thing, fetch::state_path(dest), tmp.path());

    // One stream over a part file with holes: started afresh, not resumed.
    write_text(fetch::part_path(dest), std::string(1'000'000, '\0'));
    server_.clear_log();
    JobProgress single;
    ASSERT_TRUE(fetch::fetch_single(*client_, url(), dest, single));
    EXPECT_EQ(read_text(fetch::part_path(dest)), seeded_bytes(kSeed, 0, kSize));
    ASSERT_EQ(server_.log().size(), 1u);
    EXPECT_FALSE(server_.log()[0].range);

    thing.make(fetch::ok_path(dest), tmp.path());
    auto marker = fetch::write_marker(fetch::ok_path(dest), "abc");
    ASSERT_FALSE(marker);
    EXPECT_EQ(marker.error(), thing.link ? kLinkAtTheName : kNotARegularFile);
    expect_untouched(thing, fetch::ok_path(dest), tmp.path());
  }
}

// ---- one segment -------------------------------------------------------------

class FetchSegment : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSize = 4'000'000;
  static constexpr std::uint64_t kSeed = 77;
  void SetUp() override {
    server_.add_file("/f.bin", kSize, kSeed);
    write_text(part_, std::string(kSize, '\0'));
  }
  // Segment 1 of two: bytes 2,000,000 .. 3,999,999.
  fetch::FetchResult<> run() {
    return fetch::fetch_segment(*client_, server_.url("/f.bin"), part_, counters_, progress_,
                                no_range_, 1, 2'000'000, 2'000'000, kSize - 1);
  }

  FastTiming fast_;
  TestHttpServer server_;
  TempDir tmp_;
  std::shared_ptr<http::Client> client_ = make_client();
  fs::path part_ = tmp_ / "f.bin.part";
  std::vector<fetch::Segment> segs_ = {{0, 1'999'999, 0}, {2'000'000, kSize - 1, 0}};
  fetch::SegmentCounters counters_{segs_};
  JobProgress progress_;
  std::atomic<bool> no_range_{false};
};

TEST_F(FetchSegment, WritesItsRangeAndCountsIt) {
  ASSERT_TRUE(run());
  const std::string content = read_text(part_);
  EXPECT_EQ(content.substr(2'000'000), seeded_bytes(kSeed, 2'000'000, 2'000'000));
  EXPECT_EQ(content.substr(0, 2'000'000), std::string(2'000'000, '\0'));
  EXPECT_EQ(counters_[1].load(), 2'000'000u);
  EXPECT_EQ(counters_[0].load(), 0u);
  EXPECT_EQ(progress_.done.load(), 2'000'000u);
  EXPECT_EQ(server_.log()[0].range, "bytes=2000000-3999999");
}

TEST_F(FetchSegment, AsksOnlyForTheBytesItsCounterLacks) {
  counters_[1].store(2'000'000);
  ASSERT_TRUE(run());
  EXPECT_TRUE(server_.log().empty());
  counters_[1].store(1'500'000);
  ASSERT_TRUE(run());
  ASSERT_EQ(server_.log().size(), 1u);
  EXPECT_EQ(server_.log()[0].range, "bytes=3500000-3999999");
}

// A short, misplaced or cut answer is retried, each time for the missing
// bytes only; counters hold only written bytes.
TEST_F(FetchSegment, RetriesBrokenAnswersForTheMissingBytes) {
  const struct {
    const char* name;
    FileBehaviour behaviour;
    std::vector<std::string> ranges;
  } rows[] = {
      {"short 206", FileBehaviour{.fault_times = 1, .short_by = 500'000},
       {"bytes=2000000-3999999", "bytes=3500000-3999999"}},
      {"misplaced 206", FileBehaviour{.fault_times = 2, .range_shift = 4},
       {"bytes=2000000-3999999", "bytes=2000000-3999999", "bytes=2000000-3999999"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.set_behaviour("/f.bin", row.behaviour);
    server_.clear_log();
    counters_[1].store(0);
    progress_.done.store(0);
    write_text(part_, std::string(kSize, '\0'));
    ASSERT_TRUE(run());
    EXPECT_EQ(read_text(part_).substr(2'000'000), seeded_bytes(kSeed, 2'000'000, 2'000'000));
    std::vector<std::string> ranges;
    for (const auto& r : server_.log()) ranges.push_back(r.range.value_or(""));
    EXPECT_EQ(ranges, row.ranges);
    EXPECT_EQ(progress_.done.load(), 2'000'000u);
  }
}

// A segment past the size the download knows (planned for a longer one)
// ends as one stream does where nothing but the size checks the file: an
// answer that names a longer file ends the download at once at that size,
// with its reason and the sizes that disagree, nothing written past it.
// With a SHA-256 too: the manifest's size bounds the file, so a range that
// reaches past it could never be whole.
TEST_F(FetchSegment, PastTheSizeItKnowsItTakesWhatOneStreamWould) {
  constexpr std::uint64_t kKnown = 3'500'000;
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "with a checksum" : "without one");
    server_.clear_log();
    write_text(part_, std::string(kSize, '\0'));
    counters_[1].store(0);
    progress_.done.store(0);
    fetch::TransferWatch watch(progress_, {}, checked);
    watch.set_sizes(kKnown, kKnown);
    auto got = fetch::fetch_segment(*client_, server_.url("/f.bin"), part_, counters_, progress_, no_range_, 1,
                                    2'000'000, 2'000'000, kSize - 1, &watch);
    ASSERT_EQ(server_.log().size(), 1u);
    const std::string content = read_text(part_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text,
              "the server sent more than the file's 3500000 bytes; the server's file is 4000000 bytes, the manifest "
              "says 3500000");
    EXPECT_EQ(got.error().fault, fetch::Fault::size);
    EXPECT_EQ(got.error().cause.kind, FailureCause::Kind::sizes_disagree);
    EXPECT_LE(counters_[1].load(), kKnown - 2'000'000);
    EXPECT_EQ(content.substr(kKnown), std::string(kSize - kKnown, '\0'));
  }
}

TEST_F(FetchSegment, ACutAnswerIsResumedFromTheWrittenBytes) {
  server_.set_behaviour("/f.bin", FileBehaviour{.fault_times = 1, .cut_after = 1'200'000});
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(part_).substr(2'000'000), seeded_bytes(kSeed, 2'000'000, 2'000'000));
  const auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=2000000-3999999");
  // The second request starts after the written buffers: at least 1 MiB in,
  // never past the cut.
  const std::string second = log[1].range.value_or("");
  ASSERT_EQ(second.rfind("bytes=", 0), 0u);
  const std::uint64_t from = std::stoull(second.substr(6));
  EXPECT_GE(from, 2'000'000u + (1u << 20));
  EXPECT_LE(from, 3'200'000u);
  EXPECT_EQ(second.substr(second.find('-')), "-3999999");
  EXPECT_EQ(progress_.done.load(), 2'000'000u);
}

// A segment that ends leaves the download's retry note alone: another
// segment may still be trying again.
TEST_F(FetchSegment, EndingLeavesTheDownloadsRetryNoteAlone) {
  fetch::TransferWatch watch(progress_);
  ASSERT_TRUE(watch.retry(fetch::FetchError{fetch::Fault::server, "GET x: HTTP 503"}, 0,
                          std::chrono::milliseconds(1)));
  ASSERT_TRUE(progress_.retrying.load());
  counters_[1].store(2'000'000);  // nothing left to fetch
  ASSERT_TRUE(fetch::fetch_segment(*client_, server_.url("/f.bin"), part_, counters_, progress_,
                                   no_range_, 1, 2'000'000, 2'000'000, kSize - 1, &watch));
  EXPECT_TRUE(progress_.retrying.load());
  EXPECT_EQ(progress_.retry_counted.load(), 1u);
}

TEST_F(FetchSegment, GivesUpAfterFiveRetries) {
  server_.set_behaviour("/f.bin", FileBehaviour{.status = 500});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "GET " + server_.url("/f.bin") + ": HTTP 500");
  EXPECT_EQ(server_.log().size(), 6u);
}

TEST_F(FetchSegment, AnIgnoredRangeSetsTheNoRangeFlag) {
  server_.set_behaviour("/f.bin", FileBehaviour{.ignore_range = true});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "no-range: server ignored Range");
  EXPECT_TRUE(no_range_.load());
  EXPECT_EQ(server_.log().size(), 1u);
  // Another segment that meets the flag ends without a request.
  auto other = fetch::fetch_segment(*client_, server_.url("/f.bin"), part_, counters_, progress_,
                                    no_range_, 0, 2'000'000, 0, 1'999'999);
  // Its request is answered 200 too, or it sees the flag first: either way
  // it does not retry.
  ASSERT_FALSE(other);
  EXPECT_LE(server_.log().size(), 2u);
}

// A cancel is not retried, and keeps every byte that came before it: they
// are written, then counted, in the segment and in the job.
TEST_F(FetchSegment, ACancelIsNotRetried) {
  server_.set_behaviour("/f.bin", FileBehaviour{.fault_times = 1, .stall_after = 1'500'000,
                                                 .stall_for = std::chrono::seconds(20)});
  std::thread canceller([&] {
    while (progress_.done.load() < 1'500'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    progress_.cancel.store(true);
  });
  auto got = run();
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "cancelled");
  EXPECT_EQ(server_.log().size(), 1u);
  EXPECT_EQ(counters_[1].load(), 1'500'000u);
  EXPECT_EQ(progress_.done.load(), 1'500'000u);
  EXPECT_TRUE(read_text(part_).substr(2'000'000, 1'500'000) ==
              seeded_bytes(kSeed, 2'000'000, 1'500'000));
}

// A segmented transfer that is cancelled keeps every byte its segments
// received: in the part file, and counted in the resume record, so the next
// attempt asks each segment from its first missing byte.
TEST_F(DownloadFiles, ACancelledSegmentedTransferRecordsEveryByteReceived) {
  constexpr std::uint64_t kBig = fetch::kSegmentUnit;
  server_.add_file("/big.bin", kBig, 8,
                   FileBehaviour{.fault_times = 2, .stall_after = 1'500'000,
                                 .stall_for = std::chrono::seconds(20)});
  TempDir tmp;
  const fs::path dest = tmp / "big.bin";
  auto progress = std::make_shared<JobProgress>();
  std::thread canceller([&] {
    while (progress->done.load() < 3'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    progress->cancel.store(true);
  });
  auto got = fetch::fetch_segmented(*client_, server_.url("/big.bin"), dest, kBig, progress);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "cancelled");

  auto record = fetch::read_seg_state(read_text(fetch::state_path(dest)));
  ASSERT_TRUE(record) << record.error();
  ASSERT_EQ(record->segs.size(), 2u);
  const std::string content = read_text(fetch::part_path(dest));
  std::vector<std::string> expected;
  for (const auto& s : record->segs) {
    EXPECT_EQ(s.done, 1'500'000u);
    EXPECT_TRUE(content.substr(s.start, s.done) == seeded_bytes(8, s.start, s.done));
    expected.push_back("bytes=" + std::to_string(s.start + s.done) + "-" + std::to_string(s.end));
  }
  EXPECT_EQ(progress->done.load(), 3'000'000u);

  // The stalled answers of the cancelled requests add nothing to the log.
  server_.clear_log();
  auto again = std::make_shared<JobProgress>();
  ASSERT_TRUE(fetch::fetch_segmented(*client_, server_.url("/big.bin"), dest, kBig, again));
  std::vector<std::string> ranges;
  for (const auto& r : server_.log()) ranges.push_back(r.range.value_or("-"));
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, expected);
  EXPECT_TRUE(read_text(fetch::part_path(dest)) == seeded_bytes(8, 0, kBig));
}

// ---- bytes that come with the cancel ------------------------------------------

// A client whose every answer brings two drops of a seeded file, the second
// handed on just after the job was cancelled (as when the cancel comes while
// the bytes are being read), and then ends as a cancelled transfer does.
class CancelAmidDataClient final : public http::Client {
 public:
  static constexpr std::uint64_t kSize = 10'000;
  static constexpr std::uint64_t kDrop = 1'000;
  static constexpr std::uint64_t kSeed = 91;

  explicit CancelAmidDataClient(JobProgress& progress) : progress_(progress) {}

  Result<http::Response> get(const std::string&, std::chrono::milliseconds, std::size_t) const override {
    return Err{std::string("not served")};
  }
  Result<http::ResponseHead> head(const std::string&, std::chrono::milliseconds) const override {
    return Err{std::string("not served")};
  }
  Result<http::StreamEnd, http::StreamError> stream(const http::StreamRequest& request,
                                                    http::BodySink& sink) const override {
    std::uint64_t from = 0;
    std::uint64_t to = kSize - 1;
    http::ResponseHead head;
    head.status = 200;
    if (request.range) {
      const std::string spec = request.range->substr(6);  // after "bytes="
      const auto dash = spec.find('-');
      from = std::stoull(spec.substr(0, dash));
      if (dash + 1 < spec.size()) to = std::stoull(spec.substr(dash + 1));
      head.status = 206;
      head.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(to) + "/" + std::to_string(kSize));
    }
    head.headers.emplace_back("Content-Length", std::to_string(to - from + 1));
    if (sink.on_head(head) == http::BodySink::Next::Stop) return http::StreamEnd::Stopped;
    const std::string first = seeded_bytes(kSeed, from, kDrop);
    if (sink.on_data(first.data(), first.size()) == http::BodySink::Next::Stop) return http::StreamEnd::Stopped;
    progress_.cancel.store(true);
    const std::string second = seeded_bytes(kSeed, from + kDrop, kDrop);
    if (sink.on_data(second.data(), second.size()) == http::BodySink::Next::Stop) return http::StreamEnd::Stopped;
    return http::StreamEnd::Aborted;
  }

 private:
  JobProgress& progress_;
};

// The bytes that arrive together with a cancel are kept with the others: one
// stream writes both drops to the part file; a segment writes both at its
// offset and counts them.
TEST(CancelAmidData, TheBytesThatCameWithTheCancelAreKept) {
  using C = CancelAmidDataClient;
  TempDir tmp;
  {
    SCOPED_TRACE("one stream");
    JobProgress progress;
    C client(progress);
    const fs::path dest = tmp / "single.bin";
    auto got = fetch::fetch_single(client, "http://127.0.0.1:9/single.bin", dest, progress);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "cancelled");
    const std::string part = read_text(fetch::part_path(dest));
    EXPECT_EQ(part.size(), 2 * C::kDrop);
    EXPECT_TRUE(part == seeded_bytes(C::kSeed, 0, part.size()));
    EXPECT_EQ(progress.done.load(), 2 * C::kDrop);
  }
  {
    SCOPED_TRACE("one segment");
    JobProgress progress;
    C client(progress);
    const fs::path part = tmp / "segment.bin.part";
    write_text(part, std::string(C::kSize, '\0'));
    const std::vector<fetch::Segment> segs = {{0, 4'999, 0}, {5'000, C::kSize - 1, 0}};
    fetch::SegmentCounters counters(segs);
    std::atomic<bool> no_range{false};
    auto got = fetch::fetch_segment(client, "http://127.0.0.1:9/segment.bin", part, counters, progress,
                                    no_range, 1, 5'000, 5'000, C::kSize - 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "cancelled");
    EXPECT_EQ(counters[1].load(), 2 * C::kDrop);
    EXPECT_EQ(progress.done.load(), 2 * C::kDrop);
    EXPECT_TRUE(read_text(part).substr(5'000, 2 * C::kDrop) == seeded_bytes(C::kSeed, 5'000, 2 * C::kDrop));
  }
}

}  // namespace fetch_test
}  // namespace veltrane::installer
