// The stand-in's HTTP API: the token on every route but /exposure/, the
// exposure files and the paths it refuses, CORS for one origin, job
// submission and verbs, file bodies made from a size and a seed, and the
// job event stream (replay, then live events), over a plain TCP connection.
#include "standin/http_api.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "standin/raw_client.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::standin {
namespace http_api_test {

using namespace std::chrono_literals;

// The token the API starts with and the one origin it allows for CORS. The tests build the wrong
// variants of both by hand.
constexpr const char* kToken = "test-token-1234";
constexpr const char* kOrigin = "http://127.0.0.1:9999";

// A GET head with no body. extra must be whole header lines, each ending in CR LF, and the last CR
// LF closes the head.
std::string get(std::string_view target, std::string_view extra = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}
std::string auth() { return std::string("authorization: Bearer ") + kToken + "\r\n"; }
// Sends the token by default; passing an empty extra makes an unauthenticated request.
std::string post(std::string_view target, std::string_view body, std::string_view extra = auth()) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) +
         "content-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Reads the three digits after "HTTP/1.1 ", at offset 9. A reply shorter than 12 bytes, such as
// the empty reply of a hung-up connection, gives 0.
int status_of(const std::string& reply) {
  if (reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}
// Everything after the first blank line, or empty when the reply has no blank line.
std::string body_of(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}
// With no blank line, find gives npos and the whole reply counts as head.
std::string head_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n")); }

class HttpApiTest : public ::testing::Test {
 protected:
  // The exposure root gets a stylesheet, a file one directory down, and a symlink inside the root
  // pointing at a file outside it. The short keepalive makes an idle event stream send its
  // keep-alive soon, which the stream tests wait for. seed_demo adds the demo jobs and library
  // item that the tests name.
  void SetUp() override {
    root_ = fresh_socket_dir() / "exposure";
    std::filesystem::create_directories(root_ / "sub");
    std::ofstream(root_ / "field3d.css") << "body{}";
    std::ofstream(root_ / "sub" / "a.js") << "x=1";
    std::ofstream(root_.parent_path() / "secret.txt") << "secret";
    std::filesystem::create_symlink(root_.parent_path() / "secret.txt", root_ / "link.txt");
    HttpApiOptions options;
    options.token = kToken;
    options.cors_origin = kOrigin;
    options.exposure_root = root_;
    options.keepalive = 20ms;
    auto api = StandinHttpApi::start(0, std::move(options));
    ASSERT_TRUE(api) << api.error();
    api_ = std::move(*api);
    api_->seed_demo();
  }
  // Sends one request per connection and returns what the server wrote.
  std::string send(const std::string& request) { return exchange_tcp(api_->port(), request).reply; }

  std::filesystem::path root_;
  std::unique_ptr<StandinHttpApi> api_;
};

TEST_F(HttpApiTest, EveryRouteButExposureNeedsTheToken) {
  // Every route, including a path that matches nothing, answers 401 without the token, so the
  // token is checked before any route is looked up.
  const std::string routes[] = {
      get("/v1/jobs"),
      post("/v1/jobs", R"({"kind":"batch","messages":[]})", ""),
      get("/v1/jobs/night-aurora/timeline"),
      get("/v1/jobs/night-aurora/events"),
      post("/v1/jobs/night-aurora/pause", "", ""),
      post("/v1/jobs/night-aurora/continue", "", ""),
      get("/v1/jobs/night-aurora/attempts"),
      get("/v1/jobs/night-aurora/attempts/1"),
      get("/v1/jobs/night-aurora/attempts/1/artifacts/notes.md"),
      get("/v1/jobs/night-aurora/lanes/chat/output"),
      get("/v1/library"),
      get("/v1/library/lib-1/file"),
      get("/v1/nothing-here"),
  };
  for (const auto& request : routes) {
    EXPECT_EQ(status_of(send(request)), 401) << request;
    // A wrong token, and a token in the query where only the stream takes one.
    EXPECT_EQ(status_of(send(std::string(request).insert(request.find("\r\n") + 2,
                                                         "authorization: Bearer test-token-1235\r\n"))),
              401)
        << request;
  }
  // A token in the query is refused here; only the event stream takes one there.
  EXPECT_EQ(status_of(send(get("/v1/jobs?token=test-token-1234"))), 401);
  EXPECT_EQ(status_of(send(get("/v1/jobs", auth()))), 200);
  // The scheme word is matched by case, so a lowercase bearer is refused.
  EXPECT_EQ(status_of(send(get("/v1/jobs", "authorization: bearer test-token-1234\r\n"))), 401);
  // Nothing was handed out on the refused requests.
  EXPECT_EQ(body_of(send(get("/v1/library"))), R"({"error":"unauthorized"})");
}

TEST_F(HttpApiTest, ExposureServesItsDirectoryAndNothingElse) {
  auto ok = send(get("/exposure/field3d.css"));
  EXPECT_EQ(status_of(ok), 200);
  EXPECT_NE(head_of(ok).find("content-type: text/css"), std::string::npos);
  EXPECT_EQ(body_of(ok), "body{}");
  EXPECT_EQ(body_of(send(get("/exposure/sub/a.js"))), "x=1");

  // Each of these, even with the token, gets the same 404 with the body "not found": dot-dot
  // encoded in either case, plain dot-dot, dot-dot inside the path, the directory with and without
  // a slash, an empty segment, a hidden name, the symlink, an encoded slash and a missing file.
  for (const char* path : {"/exposure/%2e%2e/v1/jobs", "/exposure/%2E%2E/secret.txt", "/exposure/../secret.txt",
                           "/exposure/sub/../field3d.css", "/exposure/a..b.js", "/exposure/", "/exposure/sub",
                           "/exposure/sub/", "/exposure//field3d.css", "/exposure/.hidden", "/exposure/link.txt",
                           "/exposure/sub%2fa.js", "/exposure/missing.js"}) {
    const auto reply = send(get(path, auth()));
    EXPECT_EQ(status_of(reply), 404) << path;
    EXPECT_EQ(body_of(reply), "not found") << path;
  }
  // The query is not part of the file name.
  EXPECT_EQ(body_of(send(get("/exposure/field3d.css?v=2"))), "body{}");
}

TEST_F(HttpApiTest, CorsForOneOrigin) {
  // A browser preflight from the allowed origin, asking for POST with the authorization and
  // content-type headers.
  const std::string preflight = "OPTIONS /v1/jobs HTTP/1.1\r\nHost: x\r\norigin: " + std::string(kOrigin) +
                                "\r\naccess-control-request-method: POST\r\n"
                                "access-control-request-headers: authorization, content-type\r\n\r\n";
  const auto yes = send(preflight);
  // An allowed preflight answers 204 with the origin, the requested headers echoed back and a
  // fixed method list.
  EXPECT_EQ(status_of(yes), 204);
  EXPECT_NE(yes.find("access-control-allow-origin: http://127.0.0.1:9999\r\n"), std::string::npos);
  EXPECT_NE(yes.find("access-control-allow-headers: authorization, content-type\r\n"), std::string::npos);
  EXPECT_NE(yes.find("access-control-allow-methods: GET, POST, OPTIONS\r\n"), std::string::npos);

  auto other = preflight;
  // Only the origin is swapped, and the answer becomes 403 with no allow-origin header.
  other.replace(other.find(kOrigin), std::string(kOrigin).size(), "brisel://localhost");
  const auto no = send(other);
  EXPECT_EQ(status_of(no), 403);
  EXPECT_EQ(no.find("access-control-allow-origin"), std::string::npos);

  const std::string from_origin = std::string("origin: ") + kOrigin + "\r\n";
  // Whenever the request names the configured origin, the allow-origin header appears on
  // authorized and refused API replies, on file bodies and on exposure files alike. A foreign
  // origin gets none.
  for (const auto& request : {get("/v1/jobs", auth() + from_origin), get("/v1/jobs", from_origin),
                              get("/v1/library/lib-1/file", auth() + from_origin),
                              get("/exposure/field3d.css", from_origin)}) {
    EXPECT_NE(head_of(send(request)).find("access-control-allow-origin: http://127.0.0.1:9999"), std::string::npos)
        << request;
  }
  EXPECT_EQ(send(get("/v1/jobs", auth() + "origin: http://evil.example\r\n")).find("access-control-allow-origin"),
            std::string::npos);
}

TEST_F(HttpApiTest, SubmittingAJob) {
  // An accepted job answers with its new id, the status queued and a string estimated_start. That
  // id must then exist as a job row, and submitted() holds this one request.
  const auto ok = send(post("/v1/jobs", R"({"kind":"best_of_n","messages":[{"role":"user","content":"x"}],"window":"now"})"));
  ASSERT_EQ(status_of(ok), 200) << ok;
  const auto answer = parse_json(body_of(ok));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["status"], "queued");
  EXPECT_TRUE((*answer)["estimated_start"].is_string());
  const std::string id = (*answer)["id"];
  ASSERT_TRUE(api_->job_row(id));
  EXPECT_EQ(api_->submitted().size(), 1u);

  // A body without a kind, and a body that is not JSON, are both 400.
  EXPECT_EQ(status_of(send(post("/v1/jobs", R"({"messages":[]})"))), 400);
  EXPECT_EQ(status_of(send(post("/v1/jobs", "{"))), 400);
  // From here on, every submission is refused with this status, and the message is wrapped as the
  // error field of a JSON object.
  api_->refuse_submit(422, "tools_unavailable: web");
  const auto refused = send(post("/v1/jobs", R"({"kind":"batch","messages":[]})"));
  EXPECT_EQ(status_of(refused), 422);
  EXPECT_EQ(body_of(refused), R"({"error":"tools_unavailable: web"})");
}

TEST_F(HttpApiTest, JobVerbsChangeTheStatus) {
  // The cases run in order and share state: resume acts on the job the first case paused. A verb
  // on a completed job still answers 200 and leaves the job completed.
  struct Case {
    const char* verb;
    const char* job;
    const char* status;
  };
  for (const Case& c : {Case{"pause", "night-aurora", "paused"}, Case{"resume", "night-aurora", "running"},
                        Case{"cancel", "night-harbor", "cancelled"}, Case{"pause", "night-ledger", "completed"}}) {
    const auto reply = send(post("/v1/jobs/" + std::string(c.job) + "/" + c.verb, ""));
    EXPECT_EQ(status_of(reply), 200) << c.verb;
    EXPECT_EQ(api_->job_row(c.job)->value("status", ""), c.status) << c.verb << " " << c.job;
  }
  EXPECT_EQ(status_of(send(post("/v1/jobs/nope/pause", ""))), 404);

  // continue is refused with 409 on a running job. On a completed job it answers with the job's
  // id, a new child_id that exists as a job row, and a plan line.
  EXPECT_EQ(status_of(send(post("/v1/jobs/night-aurora/continue", ""))), 409);
  const auto cont = send(post("/v1/jobs/night-ledger/continue", ""));
  ASSERT_EQ(status_of(cont), 200);
  const auto answer = parse_json(body_of(cont));
  EXPECT_EQ((*answer)["id"], "night-ledger");
  EXPECT_TRUE(api_->job_row((*answer)["child_id"]));
  EXPECT_TRUE((*answer)["plan_line"].is_string());
}

TEST_F(HttpApiTest, FileBodiesComeFromSizeAndSeed) {
  // 204,807 bytes, which is more than three 64 KiB spans plus an odd remainder.
  const std::uint64_t size = 200 * 1024 + 7;
  AttemptSpec attempt{4, "chat", "m", 10, "text", {FileSpec{"a b.bin", size, 99, "application/x-test", "text"}}};
  api_->put_job(JobSpec{json{{"id", "j"}, {"status", "completed"}, {"kind", "batch"}}, {}, {attempt}, {}, {}});
  // The file name holds a space, sent as %20 and decoded before the lookup.
  const auto reply = send(get("/v1/jobs/j/attempts/4/artifacts/a%20b.bin", auth()));
  ASSERT_EQ(status_of(reply), 200);
  EXPECT_NE(head_of(reply).find("content-length: " + std::to_string(size)), std::string::npos);
  EXPECT_NE(head_of(reply).find("content-type: application/x-test"), std::string::npos);
  std::string expected(size, '\0');
  // The bytes depend only on the seed and the offset. The whole file is built from offset 0, and
  // the ten bytes at 65530 cross the 65536 mark yet still match the same span of the whole file.
  fill_file_bytes(99, 0, std::span<char>(expected.data(), expected.size()));
  EXPECT_TRUE(body_of(reply) == expected);
  // Any window of the file is the same bytes.
  std::string window(10, '\0');
  fill_file_bytes(99, 65530, std::span<char>(window.data(), window.size()));
  EXPECT_EQ(window, expected.substr(65530, 10));

  // A cut-off percent escape in the name is 400, which is distinct from the 404 of a missing file.
  EXPECT_EQ(status_of(send(get("/v1/jobs/j/attempts/4/artifacts/a%2", auth()))), 400);
  // Removing the artifact turns its download into 404. The library item is served until
  // remove_library, after which its own route is 404.
  api_->remove_artifact("j", 4, "a b.bin");
  EXPECT_EQ(status_of(send(get("/v1/jobs/j/attempts/4/artifacts/a%20b.bin", auth()))), 404);
  EXPECT_EQ(status_of(send(get("/v1/library/lib-1/file", auth()))), 200);
  api_->remove_library("lib-1");
  EXPECT_EQ(status_of(send(get("/v1/library/lib-1", auth()))), 404);
}

TEST_F(HttpApiTest, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("plain"), "plain");
  // A lone percent sign, a single hex digit, or digits that are not hex give no value.
  for (const char* bad : {"%", "%2", "a%zz", "%g0"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

// Reads from a stream until `needle` has arrived (or 10 s pass).
std::string read_until(int fd, const std::string& needle) {
  // Loops until the needle appears, the peer closes, or the deadline passes, and returns whatever
  // came even if the needle never did.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // A 100 ms receive timeout makes recv return -1 when the stream is idle, so the deadline is
  // checked at least that often; a negative n just loops.
  timeval tv{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  // Only the new bytes (and the needle's length before them) are searched.
  std::size_t searched = 0;
  while (got.find(needle, searched) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Set from the length held before the next recv, so a needle split across two reads is still
    // found. With 1000 bytes held and an 8-byte needle, the next search starts at 992.
    searched = got.size() > needle.size() ? got.size() - needle.size() : 0;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A connection to the API on `port` that has sent all of `request` and stays
// open, for a stream; not valid when the connect or the send failed.
UniqueFd open_stream(std::uint16_t port, const std::string& request) {
  // The request must go out in one send call. A short send counts as a failure, and any failure
  // returns an empty UniqueFd.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return UniqueFd();
  }
  return fd;
}

TEST_F(HttpApiTest, TheEventStreamReplaysThenFollows) {
  // The token rides in the query, the one place the stream accepts it, and from=1 asks for a
  // replay from event id 1.
  const UniqueFd fd = open_stream(api_->port(), get("/v1/jobs/night-aurora/events?token=test-token-1234&from=1",
                                                    std::string("origin: ") + kOrigin + "\r\n"));
  ASSERT_TRUE(fd.valid());

  // Waits for the replayed event holding "done":2. Each event is framed as an id line, a data line
  // and a blank line.
  const auto first = read_until(fd.get(), "\"done\":2");
  EXPECT_NE(first.find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(first.find("access-control-allow-origin: http://127.0.0.1:9999"), std::string::npos);
  EXPECT_EQ(first.find("\"t\":\"stage\""), std::string::npos);  // before `from`
  EXPECT_NE(first.find("id: 1\ndata: {"), std::string::npos);

  // The demo job's tail joined the log as the stream opened.
  EXPECT_NE(first.find("id: 3\ndata: {\"lane\":\"chat\",\"seq\":1,\"t\":\"turn\""), std::string::npos) << first;
  // The appended event takes the next id, 5, and is written to the stream already open. Its keys
  // come out in sorted order.
  api_->append_event("night-aurora", json{{"t", "seal"}, {"ts", 1}});
  const auto later = first + read_until(fd.get(), "\"t\":\"seal\"");
  EXPECT_NE(later.find("id: 5\ndata: {\"t\":\"seal\",\"ts\":1}\n\n"), std::string::npos) << later;

  // A from that is not a number is 400 and an unknown job is 404, both with the token in the
  // query.
  const auto bad = send(get("/v1/jobs/night-aurora/events?token=test-token-1234&from=x"));
  EXPECT_EQ(status_of(bad), 400);
  EXPECT_EQ(status_of(send(get("/v1/jobs/nope/events?token=test-token-1234"))), 404);
}

TEST_F(HttpApiTest, ListingsCarryTheIndexRows) {
  // The listings return the rows that seed_demo set up: the first artifact of the first attempt,
  // the first library item and its job, and the timeline's next id.
  const auto attempts = parse_json(body_of(send(get("/v1/jobs/night-aurora/attempts", auth()))));
  ASSERT_TRUE(attempts);
  const json& row = (*attempts)["attempts"][0]["artifacts"][0];
  EXPECT_EQ(row["name"], "notes.md");
  EXPECT_EQ(row["bytes"], 2048);
  const auto library = parse_json(body_of(send(get("/v1/library", auth()))));
  EXPECT_EQ((*library)["items"][0]["id"], "lib-1");
  EXPECT_EQ((*library)["items"][0]["job_id"], "night-ledger");
  const auto timeline = parse_json(body_of(send(get("/v1/jobs/night-aurora/timeline", auth()))));
  // Before any stream opens, the demo log ends at id 2, so the next id is 3.
  EXPECT_EQ((*timeline)["next"], 3);
  EXPECT_EQ((*timeline)["job"]["id"], "night-aurora");
}

// Every name the desk may ask for stays one path segment once encoded, and
// is listed and served whole: the longest (65,536 characters of three bytes
// each, nine once encoded) fits the request head the stand-in reads; a head
// at that bound is read, one byte past it is not.
TEST_F(HttpApiTest, ANameAsLongAsTheDeskAsksForIsListedAndServed) {
  std::string wide;
  for (int i = 0; i < 65536 - 5; ++i) wide += "\xe7\x95\x8c";  // U+754C
  const std::string names[] = {std::string(256, 'a'), "a/b?c#d%e", "..", ".", wide + "/?#%.",
                               std::string(65536, 'n')};
  AttemptSpec attempt{3, "chat", "m", 1, "", {}};
  std::uint64_t seed = 40;
  // Each file gets its own seed, counting up from 40, and a size of 1000 plus that seed, so a file
  // served under the wrong name differs in both length and bytes.
  for (const auto& name : names) attempt.artifacts.push_back(FileSpec{name, 1000 + seed, seed++, "text/plain", "text"});
  api_->put_job(JobSpec{json{{"id", "long"}, {"status", "completed"}, {"kind", "batch"}}, {}, {attempt}, {}, {}});
  const auto listed = parse_json(body_of(send(get("/v1/jobs/long/attempts/3", auth()))));
  ASSERT_TRUE(listed);
  // Reset so that the loop below recomputes each file's seed and size in the same order.
  seed = 40;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].substr(0, 12) + " (" + std::to_string(names[i].size()) + " bytes)");
    EXPECT_EQ((*listed)["artifacts"][i]["name"], names[i]);
    std::string encoded;
    // Only letters and digits pass through, and every other byte becomes an uppercase %XX.
    // Slashes, dots and percent signs therefore stay inside one segment, and ".." arrives as
    // %2E%2E, which this route serves as a file name.
    for (const char c : names[i]) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
    }
    const auto reply = send(get("/v1/jobs/long/attempts/3/artifacts/" + encoded, auth()));
    ASSERT_EQ(status_of(reply), 200) << reply.substr(0, 200);
    std::string expected(1000 + seed, '\0');
    fill_file_bytes(seed++, 0, std::span<char>(expected.data(), expected.size()));
    EXPECT_TRUE(body_of(reply) == expected);
  }

  // The head's own bound, counted without its blank line.
  const std::string prefix = "GET /v1/jobs/long/attempts/3/artifacts/";
  // rest holds the end of the request line, the Host line and the token line.
  const std::string rest = " HTTP/1.1\r\nHost: x\r\n" + auth();
  // The run of z is sized so that at_bound is kMaxHeadBytes plus the CR LF ending its last line,
  // and the final CR LF sent below adds the blank line. No artifact has the z name, so the 404
  // shows the whole head was read.
  const std::string at_bound = prefix + std::string(kMaxHeadBytes - prefix.size() - rest.size() + 2, 'z') + rest;
  ASSERT_EQ(at_bound.size(), kMaxHeadBytes + 2);  // the head and the CR LF ending its last line
  EXPECT_EQ(status_of(send(at_bound + "\r\n")), 404);
  // One more z right after the prefix puts the head one byte over the bound.
  const Exchange past = exchange_tcp(api_->port(), prefix + "z" + at_bound.substr(prefix.size()) + "\r\n");
  // The refusal, unless the reset of a connection closed with bytes unread
  // came first.
  if (!past.reply.empty()) {
    EXPECT_EQ(status_of(past.reply), 431) << past.reply.substr(0, 200);
  }
}

// The fault switches: off unless asked for; each route fault spoils one
// method and path until cleared; an event fault happens once on the stream.
class HttpApiFaultTest : public ::testing::Test {
 protected:
  // test_faults turns on the /standin/faults route. This fixture sets no exposure root and no CORS
  // origin.
  void SetUp() override {
    HttpApiOptions options;
    options.token = kToken;
    options.keepalive = 20ms;
    options.test_faults = true;
    auto api = StandinHttpApi::start(0, std::move(options));
    ASSERT_TRUE(api) << api.error();
    api_ = std::move(*api);
    api_->seed_demo();
  }
  std::string send(const std::string& request) { return exchange_tcp(api_->port(), request).reply; }
  // Posts one switch with the token and stops the test unless the switch is accepted.
  void fault(const json& body) {
    const auto reply = send(post("/standin/faults", dump_json(body)));
    ASSERT_EQ(status_of(reply), 200) << reply;
  }

  std::unique_ptr<StandinHttpApi> api_;
};

// The body of a chunked reply, its chunks joined.
std::string dechunk(std::string body) {
  std::string out;
  for (;;) {
    const auto eol = body.find("\r\n");
    if (eol == std::string::npos) return out;
    const std::size_t n = std::stoul(body.substr(0, eol), nullptr, 16);
    if (n == 0) return out;
    out += body.substr(eol + 2, n);
    body.erase(0, eol + 2 + n + 2);
  }
}

// Without test_faults the switch route is 404, even with the right token and a valid body.
TEST(HttpApiFaults, TheSwitchesAreOffUnlessAskedFor) {
  HttpApiOptions options;
  options.token = kToken;
  auto api = StandinHttpApi::start(0, std::move(options));
  ASSERT_TRUE(api) << api.error();
  const auto reply = exchange_tcp((*api)->port(), post("/standin/faults", R"({"clear":true})")).reply;
  EXPECT_EQ(status_of(reply), 404) << reply;
}

TEST_F(HttpApiFaultTest, ARouteAnswersAsScriptedUntilCleared) {
  // A body-mode switch replaces only GET /v1/jobs with status 200 and the given type and body.
  fault(json{{"route", {{"method", "GET"}, {"path", "/v1/jobs"}, {"mode", "body"},
                        {"content_type", "text/html"}, {"body", "<html>ok</html>"}}}});
  const auto html = send(get("/v1/jobs", auth()));
  EXPECT_EQ(status_of(html), 200);
  EXPECT_NE(head_of(html).find("content-type: text/html"), std::string::npos);
  EXPECT_EQ(body_of(html), "<html>ok</html>");
  // Another method, another path, the token: as before.
  EXPECT_EQ(status_of(send(post("/v1/jobs", R"({"kind":"batch","messages":[]})"))), 200);
  EXPECT_NE(body_of(send(get("/v1/library", auth()))).find("lib-1"), std::string::npos);
  EXPECT_EQ(status_of(send(get("/v1/jobs"))), 401);

  // Chunked mode pads between head and tail with x until the body is bytes long. 200,000 minus the
  // 10 bytes of head and tail leaves 199,990 x, and no content-length is sent.
  fault(json{{"route", {{"path", "/v1/jobs"}, {"mode", "chunked"}, {"head", "{\"pad\":\""}, {"tail", "\"}"},
                        {"bytes", 200000}}}});
  const auto chunked = send(get("/v1/jobs", auth()));
  EXPECT_NE(head_of(chunked).find("transfer-encoding: chunked"), std::string::npos);
  EXPECT_EQ(head_of(chunked).find("content-length"), std::string::npos);
  const std::string joined = dechunk(body_of(chunked));
  EXPECT_EQ(joined.size(), 200000u);
  const auto value = parse_json(joined);
  ASSERT_TRUE(value) << joined.substr(0, 40);
  EXPECT_EQ((*value)["pad"].get<std::string>(), std::string(200000 - 10, 'x'));

  fault(json{{"route", {{"path", "/v1/library"}, {"mode", "drip"}, {"body", "{}"}, {"interval_ms", 30}}}});
  const auto started = std::chrono::steady_clock::now();
  const auto dripped = send(get("/v1/library", auth()));
  // At a 30 ms interval, the test expects the two-byte body to take at least 60 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  EXPECT_NE(head_of(dripped).find("content-length: 2"), std::string::npos);
  EXPECT_EQ(body_of(dripped), "{}");

  // Stall sends a head that promises two bytes and then no body. The reply ends only when the
  // connection closes, so the body read is empty.
  fault(json{{"route", {{"path", "/v1/library/lib-1"}, {"mode", "stall"}, {"stall_ms", 200}}}});
  const auto stalled = send(get("/v1/library/lib-1", auth()));
  EXPECT_EQ(status_of(stalled), 200);
  EXPECT_NE(head_of(stalled).find("content-length: 2"), std::string::npos);
  EXPECT_EQ(body_of(stalled), "");

  // A sized body: its own length, a length that says less, and one that
  // says more (the body, then the close after `stall`).
  static const struct {
    json length;
    const char* header;
  } sized[] = {{nullptr, "content-length: 300"}, {120, "content-length: 120"}, {400, "content-length: 400"}};
  // In every row the same 300 bytes arrive with no transfer-encoding, and only the declared
  // content-length changes. body_of reads up to the close, not up to that length.
  for (const auto& row : sized) {
    SCOPED_TRACE(row.header);
    json route{{"path", "/v1/jobs"}, {"mode", "sized"}, {"head", "{\"pad\":\""}, {"tail", "\"}"}, {"bytes", 300},
               {"stall_ms", 100}};
    if (!row.length.is_null()) route["length"] = row.length;
    fault(json{{"route", route}});
    const auto reply = send(get("/v1/jobs", auth()));
    EXPECT_NE(head_of(reply).find(row.header), std::string::npos) << head_of(reply);
    EXPECT_EQ(head_of(reply).find("transfer-encoding"), std::string::npos);
    EXPECT_EQ(body_of(reply), "{\"pad\":\"" + std::string(300 - 10, 'x') + "\"}");
  }

  // clear drops every route switch, so both switched routes answer from the demo data again.
  fault(json{{"clear", true}});
  EXPECT_NE(body_of(send(get("/v1/jobs", auth()))).find("night-aurora"), std::string::npos);
  EXPECT_NE(body_of(send(get("/v1/library", auth()))).find("lib-1"), std::string::npos);

  // Each is refused with 400: an empty object, an unknown route mode, a route without a path,
  // events without a job, an unknown events mode, and a body that is not an object.
  for (const char* bad : {R"({})", R"({"route":{"path":"/v1/jobs","mode":"sulk"}})", R"({"route":{"mode":"stall"}})",
                          R"({"events":{"mode":"flood"}})", R"({"events":{"job":"j","mode":"trickle"}})", "[1]"}) {
    EXPECT_EQ(status_of(send(post("/standin/faults", bad))), 400) << bad;
  }
  // The switch route needs the token just as the API routes do.
  EXPECT_EQ(status_of(send(post("/standin/faults", R"({"clear":true})", ""))), 401);
}

TEST_F(HttpApiFaultTest, AnAppendedEventReachesTheOpenStream) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(api_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = get("/v1/jobs/night-aurora/events?token=test-token-1234&from=5");
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Waiting for the keep-alive shows the stream is open and idle before the event is appended.
  read_until(fd.get(), "keep-alive");
  // The append switch adds the event to the job's log over HTTP. It takes id 5, which makes the
  // timeline's next id 6.
  fault(json{{"append", {{"job", "night-aurora"}, {"event", {{"t", "progress"}, {"done", 3}, {"total", 4}}}}}});
  EXPECT_NE(read_until(fd.get(), "\"done\":3").find("id: 5\ndata: {\"done\":3,\"t\":\"progress\",\"total\":4}"), std::string::npos);
  // It joined the log: the timeline counts it.
  const auto timeline = parse_json(body_of(send(get("/v1/jobs/night-aurora/timeline", auth()))));
  ASSERT_TRUE(timeline);
  EXPECT_EQ((*timeline)["next"], 6);
  // An unknown job is 404. A missing job or event, an event that is not an object, or an append
  // that is not an object is 400.
  EXPECT_EQ(status_of(send(post("/standin/faults", R"({"append":{"job":"nope","event":{}}})"))), 404);
  for (const char* bad : {R"({"append":{"event":{}}})", R"({"append":{"job":"night-aurora"}})",
                          R"({"append":{"job":"night-aurora","event":[1]}})", R"({"append":"night-aurora"})"}) {
    EXPECT_EQ(status_of(send(post("/standin/faults", bad))), 400) << bad;
  }
}

// A file of a test's own on an attempt; a route that hangs up at once.
TEST_F(HttpApiFaultTest, AnArtifactIsAddedAndARouteHangsUp) {
  // A name of 2,008 bytes with a space in it, requested below with the space as %20.
  const std::string name = "put " + std::string(2000, 'q') + ".txt";
  fault(json{{"artifact", {{"job", "night-aurora"}, {"seq", 1}, {"name", name}, {"bytes", 7}, {"seed", 5},
                           {"mime", "text/plain"}}}});
  const auto listed = parse_json(body_of(send(get("/v1/jobs/night-aurora/attempts/1", auth()))));
  ASSERT_TRUE(listed);
  // The listed row comes back with kind text and a fixed created_at, even though the switch named
  // neither.
  EXPECT_EQ((*listed)["artifacts"].back(), (json{{"name", name}, {"kind", "text"}, {"mime", "text/plain"}, {"bytes", 7},
                                                 {"created_at", "2026-12-14T02:00:00Z"}}));
  const std::string path = "/v1/jobs/night-aurora/attempts/1/artifacts/put%20" + std::string(2000, 'q') + ".txt";
  const auto file = send(get(path, auth()));
  EXPECT_EQ(status_of(file), 200);
  std::string expected(7, '\0');
  fill_file_bytes(5, 0, std::span<char>(expected.data(), expected.size()));
  EXPECT_EQ(body_of(file), expected);
  // An attempt the job does not have yet is made; a job is not.
  fault(json{{"artifact", {{"job", "night-ledger"}, {"seq", 4}, {"name", "made.txt"}, {"bytes", 3}}}});
  const auto made = parse_json(body_of(send(get("/v1/jobs/night-ledger/attempts", auth()))));
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["attempts"][0]["seq"], 4);
  EXPECT_EQ((*made)["attempts"][0]["artifacts"][0]["name"], "made.txt");
  // An unknown job is 404 and is not made. A missing job, seq or name, or a seq given as a string,
  // is 400.
  EXPECT_EQ(status_of(send(post("/standin/faults", R"({"artifact":{"job":"nope","seq":1,"name":"x"}})"))), 404);
  for (const char* bad : {R"({"artifact":{"seq":1,"name":"x"}})", R"({"artifact":{"job":"night-aurora","name":"x"}})",
                          R"({"artifact":{"job":"night-aurora","seq":1}})", R"({"artifact":{"job":"night-aurora","seq":"1","name":"x"}})"}) {
    EXPECT_EQ(status_of(send(post("/standin/faults", bad))), 400) << bad;
  }

  // The switch's path matches the request path as sent, escapes included. Hangup closes the
  // connection with nothing written, so the reply is empty, while the attempt's listing still
  // answers.
  fault(json{{"route", {{"path", path}, {"mode", "hangup"}}}});
  const Exchange hung = exchange_tcp(api_->port(), get(path, auth()));
  EXPECT_EQ(hung.reply, "");
  EXPECT_EQ(status_of(send(get("/v1/jobs/night-aurora/attempts/1", auth()))), 200);
}

TEST_F(HttpApiFaultTest, AnEventStreamFloodsOnceOrSendsALineWithoutEnd) {
  const UniqueFd fd = open_stream(api_->port(), get("/v1/jobs/night-aurora/events?token=test-token-1234&from=5"));
  ASSERT_TRUE(fd.valid());
  read_until(fd.get(), "keep-alive");
  // A flood writes count progress events at once, with done running from 0 to count minus one.
  fault(json{{"events", {{"job", "night-aurora"}, {"mode", "flood"}, {"count", 3000}}}});
  const auto flood = read_until(fd.get(), "\"done\":2999,");
  std::size_t events = 0;
  for (auto at = flood.find("\ndata: {\"done\":"); at != std::string::npos; at = flood.find("\ndata: {\"done\":", at + 1)) {
    ++events;
  }
  // At least 2,999 of the 3,000 events must match the pattern.
  EXPECT_GE(events, 2999u);
  // Once: the stream then follows the log again.
  api_->append_event("night-aurora", json{{"t", "seal"}, {"ts", 1}});
  EXPECT_NE(read_until(fd.get(), "\"t\":\"seal\"").find("\"t\":\"seal\""), std::string::npos);

  // endless-line starts a data line of x that never ends. The loop reads until 4 MiB have arrived,
  // and a timeout or a close fails the read.
  fault(json{{"events", {{"job", "night-aurora"}, {"mode", "endless-line"}}}});
  std::string line = read_until(fd.get(), "data: xxxx");
  timeval tv{0, 100000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  while (line.size() < (4u << 20)) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    line.append(buf, static_cast<std::size_t>(n));
  }
  // From the last "data: " on, only x follows, over 2 MiB of it, so the line is still open.
  const auto at = line.rfind("data: ");
  EXPECT_EQ(line.find_first_not_of('x', at + 6), std::string::npos);
  EXPECT_GT(line.size() - at, 2u << 20);
}

// A lasting flood goes on in the streams opened later, until all of it is
// written (more than a connection's buffers hold, so the first stream cannot
// take it all); its made-up events carry no id, the log's events their place.
TEST_F(HttpApiFaultTest, ALastingFloodGoesOnInTheNextStreamsUntilAllIsWritten) {
  // 200,000 events are more than one connection buffers, so the first stream, closed after done
  // 300, cannot have taken them all.
  fault(json{{"events", {{"job", "night-aurora"}, {"mode", "flood"}, {"count", 200000}, {"lasting", true}}}});
  std::string first;
  {
    const UniqueFd fd = open_stream(api_->port(), get("/v1/jobs/night-aurora/events?token=test-token-1234&from=5"));
    ASSERT_TRUE(fd.valid());
    first = read_until(fd.get(), "\"done\":300,");
    ASSERT_NE(first.find("\"done\":300,"), std::string::npos);
  }
  const UniqueFd fd = open_stream(api_->port(), get("/v1/jobs/night-aurora/events?token=test-token-1234&from=5"));
  ASSERT_TRUE(fd.valid());
  api_->append_event("night-aurora", json{{"t", "seal"}, {"ts", 1}});
  const std::string rest = read_until(fd.get(), "\"t\":\"seal\"");
  // The flood's last event, then the log's next one with its place.
  EXPECT_NE(rest.find("data: {\"done\":199999,\"t\":\"progress\",\"total\":200000,"), std::string::npos);
  EXPECT_NE(rest.find("\n\nid: 5\ndata: {\"t\":\"seal\",\"ts\":1}\n\n"), std::string::npos);
  EXPECT_LT(rest.find("\"done\":199999,"), rest.find("\"t\":\"seal\""));
  // The second stream began where the first was cut, not at the start.
  EXPECT_EQ(rest.find("\"done\":0,"), std::string::npos);
  EXPECT_EQ((first + rest).find("id: 0"), std::string::npos);
  for (const std::string& part : {first, rest}) {
    const auto head_end = part.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // In each part, the first id after the head must be the seal's.
    EXPECT_EQ(part.find("id: ", head_end), part.find("id: 5\n")) << "no id but the log event's";
  }
  // lasting must be a boolean; given as a string, it is 400.
  EXPECT_EQ(status_of(send(post("/standin/faults",
                                R"({"events":{"job":"night-aurora","mode":"flood","lasting":"yes"}})"))), 400);
}

}  // namespace http_api_test
}  // namespace veltrane::standin
