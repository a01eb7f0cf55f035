// Loopback downloads: the progress rule, the address checks, and real
// transfers from a loopback server (events, partial file, cancel, errors).
#include "services/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http_server.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veltrane::runtime::download::Progress;
using veltrane::runtime::download::ProgressGate;
using veltrane::runtime::download::Request;
using veltrane::runtime::testing::LoopbackHttpServer;
using veltrane::runtime::testing::Reply;
namespace dl = veltrane::runtime::download;

namespace {

constexpr const char* kRefused = "download_refused: only the local daemon can be downloaded from";

struct Events {
  std::mutex mutex;
  std::vector<Progress> list;
  dl::EventSink sink() {
    return [this](const Progress& p) {
      std::lock_guard lock(mutex);
      list.push_back(p);
    };
  }
  std::vector<Progress> copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
  return s;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VELTRANE_TEST_TMP");
    dir_ = fs::path(base ? base : fs::temp_directory_path().string()) /
           ("dl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Request request(const std::string& path, const std::string& dest_name = "out.bin") {
    Request r;
    r.id = "d1";
    r.url = server_.url(path);
    r.token = "tok";
    r.dest = (dir_ / dest_name).string();
    return r;
  }

  LoopbackHttpServer server_;
  fs::path dir_;
};

}  // namespace

// ----- The progress rule, with scripted chunks and an injected clock -----

TEST(ProgressRule, TenMibWithin120MsReportsAtEachFourMib) {
  const auto t0 = ProgressGate::Clock::time_point{} + 1h;
  ProgressGate gate(t0);
  std::vector<std::uint64_t> reported;
  std::uint64_t got = 0;
  const std::uint64_t total = 10 * 1024 * 1024;
  int i = 0;
  while (got < total) {
    got += 64 * 1024;
    // 160 chunks spread over 100 ms.
    const auto now = t0 + std::chrono::microseconds(625 * ++i);
    if (gate.should_report(got, now)) reported.push_back(got);
  }
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{4194304, 8388608}));
}

TEST(ProgressRule, TimeAloneTriggersAReport) {
  const auto t0 = ProgressGate::Clock::time_point{} + 1h;
  ProgressGate gate(t0);
  EXPECT_FALSE(gate.should_report(10, t0 + 119ms));
  EXPECT_TRUE(gate.should_report(20, t0 + 120ms));
  EXPECT_FALSE(gate.should_report(30, t0 + 200ms));
  EXPECT_TRUE(gate.should_report(40, t0 + 240ms));
  EXPECT_TRUE(gate.should_report(40 + 4194304, t0 + 241ms));
}

TEST(ProgressRule, EventJsonHasFiveKeysInOrder) {
  EXPECT_EQ(dl::to_json(Progress{"a", 0, std::nullopt, false, std::nullopt}).dump(),
            R"({"id":"a","got":0,"total":null,"done":false,"error":null})");
  EXPECT_EQ(dl::to_json(Progress{"a", 0, std::nullopt, true, "download_cancelled"}).dump(),
            R"({"id":"a","got":0,"total":null,"done":true,"error":"download_cancelled"})");
  EXPECT_EQ(dl::to_json(dl::Outcome{3, std::nullopt, " x"}).dump(), R"({"bytes":3,"name":null,"path":" x"})");
}

// ----- Address checks -----

TEST(DownloadChecks, PrefixRuleAndHostCheck) {
  const struct {
    const char* url;
    bool refused;
  } cases[] = {
      {"http://127.0.0.1:8088/v1/x", false},
      {"http://localhost:1/x", false},
      {"http://[::1]:8088/x?y=1", false},
      {"http://127.0.0.1/x", true},            // no port
      {"https://127.0.0.1:8088/x", true},      // secure scheme
      {"http://localhost.evil:80/x", true},    // begins with localhost before its colon
      {"http://LOCALHOST:8088/x", true},       // capitals
      {"http://10.0.0.1:8088/x", true},
      {"http://127.0.0.1:@evil.test/x", true},  // user information hides another host
      {"http://localhost:8088@evil.test/x", true},
      {"http://[::1]:80@evil.test/", true},
      {"http://127.0.0.1:8088@127.0.0.1:8088/x", true},  // user information, same host
      {"http://[::1%25lo]:80/", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto refusal = dl::refusal_of(c.url);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(*refusal, kRefused);
    }
  }
}

TEST(DownloadChecks, FilenameOfContentDisposition) {
  EXPECT_EQ(dl::filename_of(R"(attachment; filename="night.zip")"), "night.zip");
  EXPECT_EQ(dl::filename_of(R"(attachment; filename="")"), "");
  EXPECT_EQ(dl::filename_of(R"(attachment; filename=night.zip)"), std::nullopt);
  EXPECT_EQ(dl::filename_of(R"(attachment; filename="open)"), std::nullopt);
  EXPECT_EQ(dl::filename_of("attachment; filename=\"a\xC3\xA9.zip\""), std::nullopt);
  EXPECT_EQ(dl::filename_of(R"(attachment; filename="../../etc/x")"), "../../etc/x");
  EXPECT_EQ(dl::filename_of(R"(attachment; filename*=UTF-8''a.zip)"), std::nullopt);
}

TEST(DownloadChecks, ErrorMessages) {
  EXPECT_EQ(dl::http_error_message(404, R"({"error":{"message":"no such night"}})"), "no such night");
  EXPECT_EQ(dl::http_error_message(502, "<html>bad</html>"), "HTTP 502");
  EXPECT_EQ(dl::http_error_message(401, ""), "HTTP 401");
  EXPECT_EQ(dl::http_error_message(401, R"({"error":{"message":5}})"), "HTTP 401");
  EXPECT_EQ(dl::http_error_message(401, R"({"error":"x"})"), "HTTP 401");
  EXPECT_EQ(dl::http_error_message(400, std::string(200, '[') + std::string(200, ']')), "HTTP 400");
}

// ----- Refusals: no event, no connection -----

TEST_F(Download, RefusalsSendNoEventAndMakeNoConnection) {
  const std::string port = std::to_string(server_.port());
  const std::string urls[] = {
      "http://127.0.0.1:@evil.test/x",
      "http://localhost:8088@evil.test/x",
      "http://[::1]:80@evil.test/",
      "http://127.0.0.1:" + port + "@127.0.0.1:" + port + "/x",
      "http://localhost:" + port + "@localhost:" + port + "/x",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Events events;
    Request r = request("/x");
    r.url = url;
    auto out = dl::download_to_file(r, events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), kRefused);
    EXPECT_TRUE(events.copy().empty());
  }
  Events events;
  Request r = request("/x");
  r.dest = "   ";
  auto out = dl::download_to_file(r, events.sink());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "download_refused: no destination");
  EXPECT_TRUE(events.copy().empty());
  EXPECT_EQ(server_.connections(), 0);
}

// ----- Transfers -----

TEST_F(Download, StreamsIntoPartThenRenamesWithEventsThatAlwaysHold) {
  const std::string body = pattern(9 * 1024 * 1024 + 17);
  server_.reply("/big", Reply{200, {{"Content-Disposition", R"(attachment; filename="night.zip")"}}, body});
  Events events;
  auto out = dl::download_to_file(request("/big"), events.sink());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->bytes, body.size());
  EXPECT_EQ(out->name, "night.zip");
  EXPECT_EQ(read_all(dir_ / "out.bin"), body);
  EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
  const auto list = events.copy();
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list.front().got, 0u);
  EXPECT_EQ(list.front().total, body.size());
  EXPECT_FALSE(list.front().done);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    EXPECT_GE(list[i].got, last);
    EXPECT_LE(list[i].got - last, 4u * 1024 * 1024 + 512 * 1024);  // one per 4 MiB at the least
    last = list[i].got;
    EXPECT_FALSE(list[i].done);
    EXPECT_EQ(list[i].id, "d1");
  }
  EXPECT_TRUE(list.back().done);
  EXPECT_EQ(list.back().got, body.size());
  EXPECT_EQ(list.back().total, body.size());
  EXPECT_EQ(list.back().error, std::nullopt);
  // The token and only the bearer header of ours.
  const auto heads = server_.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("authorization: Bearer tok\r\n"), std::string::npos) << heads[0];
}

TEST_F(Download, EmptyBodyStillOpensThePartFileAndSendsTheFirstEvent) {
  server_.reply("/empty", Reply{200, {}, ""});
  Events events;
  auto out = dl::download_to_file(request("/empty"), events.sink());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->bytes, 0u);
  EXPECT_TRUE(fs::exists(dir_ / "out.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "out.bin"), 0u);
  const auto list = events.copy();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(dl::to_json(list[0]).dump(), R"({"id":"d1","got":0,"total":0,"done":false,"error":null})");
  EXPECT_EQ(dl::to_json(list[1]).dump(), R"({"id":"d1","got":0,"total":0,"done":true,"error":null})");
}

TEST_F(Download, NoContentLengthGivesNullTotalUntilTheEnd) {
  Reply r{200, {}, pattern(100000)};
  r.send_length = false;
  server_.reply("/nolen", r);
  Events events;
  auto out = dl::download_to_file(request("/nolen"), events.sink());
  ASSERT_TRUE(out) << out.error();
  const auto list = events.copy();
  EXPECT_EQ(list.front().total, std::nullopt);
  EXPECT_EQ(list.back().total, 100000u);
  EXPECT_EQ(list.back().got, 100000u);
}

TEST_F(Download, ExistingDestinationKeepsItsContentUntilTheRename) {
  { std::ofstream(dir_ / "out.bin") << "old"; }
  Reply r{200, {}, pattern(300000)};
  r.stall_after = 100000;
  server_.reply("/slow", r);
  Events events;
  auto fut = std::async(std::launch::async, [&] { return dl::download_to_file(request("/slow"), events.sink()); });
  ASSERT_TRUE(server_.wait_stalled());
  EXPECT_EQ(read_all(dir_ / "out.bin"), "old");
  server_.release_stall();
  auto out = fut.get();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_all(dir_ / "out.bin"), pattern(300000));
}

TEST_F(Download, CancelWhileStalledAndMidBody) {
  for (bool mid_body : {false, true}) {
    SCOPED_TRACE(mid_body ? "mid body" : "stalled");
    LoopbackHttpServer server;
    Reply r{200, {}, pattern(2 * 1024 * 1024)};
    r.stall_after = 200000;
    r.chunk = 4096;
    server.reply("/c", r);
    Events events;
    Request req = request("/c");
    req.url = server.url("/c");
    auto fut = std::async(std::launch::async, [&] { return dl::download_to_file(req, events.sink()); });
    ASSERT_TRUE(server.wait_stalled());
    EXPECT_TRUE(dl::cancel("d1"));
    if (mid_body) server.release_stall();  // the flag is seen at the next chunk
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto out = fut.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "download_cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    const auto list = events.copy();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(dl::to_json(list.back()).dump(),
              R"({"id":"d1","got":0,"total":null,"done":true,"error":"download_cancelled"})");
    EXPECT_FALSE(dl::cancel("d1"));  // ended: no longer registered
    server.release_stall();
  }
  EXPECT_FALSE(dl::cancel("never-started"));
}

// A cancel also ends a download whose answer never begins (the server
// accepts and reads the request, then says nothing) or whose error answer
// stalls: it ends at once with "download_cancelled", only the last event is
// sent, and nothing is left on disk.
TEST_F(Download, CancelWhileNoAnswerComesEndsTheDownload) {
  Reply silent;
  silent.hold_head = true;
  Reply stalled_error{500, {}, std::string(1000, 'e')};
  stalled_error.stall_after = 10;
  const struct {
    const char* name;
    Reply reply;
  } rows[] = {{"no head", silent}, {"stalled error answer", stalled_error}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackHttpServer server;
    server.reply("/quiet", row.reply);
    Events events;
    Request req = request("/quiet");
    req.url = server.url("/quiet");
    auto fut = std::async(std::launch::async, [&] { return dl::download_to_file(req, events.sink()); });
    ASSERT_TRUE(server.wait_stalled());
    EXPECT_TRUE(dl::cancel("d1"));
    const bool ended = fut.wait_for(5s) == std::future_status::ready;
    server.release_stall();  // lets a download that did not end finish, so the test does not hang
    ASSERT_TRUE(ended) << "the cancel did not end the download";
    auto out = fut.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "download_cancelled");
    const auto list = events.copy();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(dl::to_json(list[0]).dump(),
              R"({"id":"d1","got":0,"total":null,"done":true,"error":"download_cancelled"})");
    EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    EXPECT_FALSE(dl::cancel("d1"));
  }
}

TEST_F(Download, ServerErrorsAndRedirectsAreNotFollowed) {
  server_.reply("/json401", Reply{401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad token"}})"});
  server_.reply("/empty401", Reply{401, {}, ""});
  server_.reply("/html502", Reply{502, {}, "<html>gateway</html>"});
  server_.reply("/moved", Reply{302, {{"Location", server_.url("/target")}}, ""});
  server_.reply("/target", Reply{200, {}, "should not be fetched"});
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/json401", "download_http_401: bad token"},
      {"/empty401", "download_http_401: HTTP 401"},
      {"/html502", "download_http_502: HTTP 502"},
      {"/moved", "download_http_302: HTTP 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Events events;
    auto out = dl::download_to_file(request(c.path), events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
    const auto list = events.copy();
    ASSERT_EQ(list.size(), 1u);  // only the failure event
    EXPECT_EQ(list[0].error, c.error);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
  }
  for (const auto& head : server_.heads()) EXPECT_EQ(head.find("GET /target"), std::string::npos);
}

TEST_F(Download, FileSystemFailures) {
  server_.reply("/f", Reply{200, {}, "hello"});
  {
    Request r = request("/f", "missing-dir/out.bin");
    Events events;
    auto out = dl::download_to_file(r, events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "download_open: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "missing-dir"));
    EXPECT_EQ(events.copy().size(), 1u);
  }
  {
    fs::create_directory(dir_ / "adir");
    Request r = request("/f", "adir");
    Events events;
    auto out = dl::download_to_file(r, events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("download_move: ", 0), 0u) << out.error();
    EXPECT_EQ(read_all(dir_ / "adir.part"), "hello");
  }
}

TEST_F(Download, UnreachableAndBrokenBodies) {
  {
    LoopbackHttpServer gone;
    const std::string url = gone.url("/x");
    gone.stop();
    Request r = request("/x");
    r.url = url;
    Events events;
    auto out = dl::download_to_file(r, events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("download_unreachable: ", 0), 0u) << out.error();
  }
  {
    Reply cut{200, {}, pattern(100000)};
    cut.close_after = 5000;
    server_.reply("/cut", cut);
    Events events;
    auto out = dl::download_to_file(request("/cut"), events.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("download_stream: ", 0), 0u) << out.error();
    EXPECT_FALSE(fs::exists(dir_ / "out.bin.part"));
  }
}

TEST_F(Download, HeaderPairsWithBadValuesAreSkipped) {
  server_.reply("/h", Reply{200, {}, "x"});
  Request r = request("/h");
  r.headers = {{"x-good", "yes"}, {"x-bad", "a\nb: c"}, {"bad name", "v"}};
  Events events;
  auto out = dl::download_to_file(r, events.sink());
  ASSERT_TRUE(out) << out.error();
  const auto head = server_.heads().at(0);
  EXPECT_NE(head.find("x-good: yes\r\n"), std::string::npos);
  EXPECT_EQ(head.find("x-bad"), std::string::npos);
  EXPECT_EQ(head.find("bad name"), std::string::npos);
  // A token that would break the request line is refused before any request.
  r.token = "t\r\nx-injected: 1";
  auto refused = dl::download_to_file(r, events.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "download_refused: the token is not a valid header value");
  EXPECT_EQ(server_.heads().size(), 1u);
}
