// The first mission: its file, and its submission to a stand-in daemon on
// loopback with short retry and deadline settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/installer/mission/mission.hpp"

namespace veltrane::installer {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;

// One request as the stand-in daemon saw it.
struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

struct Answer {
  int status = 200;
  std::string body;
  std::string extra_headers;  // whole lines, each ending in \r\n
};

// A stand-in daemon: reads one request (headers and a Content-Length body)
// per connection and answers what the handler says. Listens on `address`
// (any 127.x address is this machine's loopback).
class StandinDaemon {
 public:
  using Handler = std::function<Answer(const Seen&)>;

  explicit StandinDaemon(Handler handler, const char* address = "127.0.0.1")
      : handler_(std::move(handler)), address_(address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << address;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StandinDaemon() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  StandinDaemon(const StandinDaemon&) = delete;
  StandinDaemon& operator=(const StandinDaemon&) = delete;

  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }
  std::uint16_t port() const { return port_; }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<Seen> posts() const {
    std::vector<Seen> out;
    for (auto& s : seen()) {
      if (s.method == "POST") out.push_back(s);
    }
    return out;
  }

 private:
  void run() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    std::string data;
    char buf[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Seen s;
    const std::string head = data.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    s.method = first.substr(0, first.find(' '));
    s.target = first.substr(first.find(' ') + 1);
    s.target = s.target.substr(0, s.target.find(' '));
    std::size_t length = 0;
    while (line_end != std::string::npos) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos
                                                             ? std::string::npos
                                                             : next - line_end - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = text::ascii_lower(line.substr(0, colon));
        std::string value(text::trim(line.substr(colon + 1)));
        if (name == "content-length") length = std::stoul(value);
        s.headers.emplace_back(std::move(name), std::move(value));
      }
      line_end = next;
    }
    s.body = data.substr(end + 4);
    while (s.body.size() < length) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      s.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
    const Answer a = handler_(s);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\n" + a.extra_headers +
                      "Connection: close\r\n\r\n" + a.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  std::string address_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

Answer queued(const Seen&) {
  return {202, R"({"id":"job_x","status":"queued","estimated_start":null})", ""};
}

class Mission : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELTRANE_SANDBOX", box_.str());
    // Every request of these tests stays on this machine, proxy or not.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
      env_.set(name, std::nullopt);
    }
  }

  // An engine whose manifest has the given `mission` object (JSON text, or
  // empty for none).
  void build(const std::string& mission_object,
             std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const std::string extra = mission_object.empty() ? "" : ",\"mission\":" + mission_object;
    EngineOptions options;
    options.mission_retry = std::chrono::milliseconds(20);
    options.mission_deadline = deadline;
    engine_ = testing::test_engine(testing::parse_or_fail(testing::manifest_text("[]", extra)),
                                   box_.path(), sink_, options);
  }
  static std::string api_only(const StandinDaemon& d, const std::string& more = "") {
    return R"({"api":")" + d.url("/v1/jobs") + "\"" + more + "}";
  }
  fs::path data() const { return fs::path(engine::dirs(*engine_).data); }
  bool settle() { return engine::wait_idle(*engine_, std::chrono::seconds(20)); }
  std::vector<json> logs() const {
    std::vector<json> out;
    for (auto& e : sink_->events("engine:log")) out.push_back(e.payload);
    return out;
  }
  std::vector<json> milestones() const {
    std::vector<json> out;
    for (auto& e : sink_->events("engine:milestone")) out.push_back(e.payload);
    return out;
  }

  TempDir box_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Engine> engine_;
};

TEST_F(Mission, BlankTextIsRefusedAndWritesNothing) {
  StandinDaemon daemon(queued);
  build(api_only(daemon));
  for (const char* text : {"", "   ", " \t\n ", "\u3000"}) {
    auto r = engine::save_first_mission(engine_, text, std::nullopt);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "Write a mission first");
  }
  EXPECT_FALSE(fs::exists(data() / "first-mission.json"));
  EXPECT_FALSE(engine_->mission.copy().has_value());
  EXPECT_TRUE(settle());
  EXPECT_TRUE(daemon.seen().empty());
}

TEST_F(Mission, FileAndBodyCarryTheTrimmedTextAndTheWindow) {
  struct Case {
    std::optional<std::string> given;
    std::string manifest_window;  // JSON member text, or empty
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", "quiet"},
      {std::nullopt, R"(,"window":"now")", "now"},
      {std::string("later"), R"(,"window":"now")", "later"},
  };
  for (const auto& c : cases) {
    sink_ = std::make_shared<RecordingSink>();
    StandinDaemon daemon(queued);
    build(api_only(daemon, c.manifest_window));
    engine_->core_ready = true;
    auto r = engine::save_first_mission(engine_, "  Summarise my notes \n", c.given);
    ASSERT_TRUE(r) << r.error();
    const fs::path file = data() / "first-mission.json";
    EXPECT_EQ(*r, (json{{"file", file.string()}, {"willQueue", true}}));
    const std::string written = testing::read_text(file);
    const json doc = json::parse(written);
    const std::string expected_file = "{\n  \"createdAt\": " +
                                      std::to_string(doc.at("createdAt").get<std::uint64_t>()) +
                                      ",\n  \"mission\": \"Summarise my notes\",\n"
                                      "  \"platform\": \"dgx\",\n  \"source\": \"installer\",\n"
                                      "  \"window\": \"" +
                                      c.expected + "\"\n}";
    EXPECT_EQ(written, expected_file);
    EXPECT_GT(doc.at("createdAt").get<std::uint64_t>(), 1'700'000'000u);

    ASSERT_TRUE(settle());
    const auto posts = daemon.posts();
    ASSERT_EQ(posts.size(), 1u) << c.expected;
    EXPECT_EQ(posts[0].target, "/v1/jobs");
    EXPECT_EQ(posts[0].body,
              R"({"app":"installer","kind":"best_of_n","messages":[{"content":"Summarise my notes","role":"user"}],"window":")" +
                  c.expected + "\"}");
    EXPECT_EQ(posts[0].header("content-type"), "application/json");
    EXPECT_FALSE(posts[0].header("user-agent").has_value());
    EXPECT_FALSE(posts[0].header("authorization").has_value());  // no token file
  }
}

TEST_F(Mission, FileNamedByTheManifestWithPlaceholders) {
  build(R"({"file":"{home}/notes/m.json"})");
  auto r = engine::save_first_mission(engine_, "x", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const fs::path file = fs::path(engine::dirs(*engine_).home) / "notes/m.json";
  EXPECT_EQ(r->at("file"), file.string());
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Mission, WithoutApiOnlyTheFileIsWritten) {
  for (const std::string& mission : std::vector<std::string>{"", R"({"window":"now"})"}) {
    build(mission);
    engine_->core_ready = true;
    auto r = engine::save_first_mission(engine_, "x", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("willQueue"), false);
    EXPECT_TRUE(fs::exists(data() / "first-mission.json"));
    EXPECT_FALSE(engine_->mission.copy().has_value());
    EXPECT_EQ(engine_->running_tasks.get(), 0u);
    EXPECT_FALSE(engine_->mission_running.load());
  }
}

TEST_F(Mission, UnwritableFolderFailsWithTheSystemTextAndStartsNothing) {
  StandinDaemon daemon(queued);
  // A file where the mission file's folder should be.
  testing::write_text(box_.path() / "blocker", "");
  build(api_only(daemon, R"(,"file":")" + (box_.path() / "blocker/m.json").string() + "\""));
  auto r = engine::save_first_mission(engine_, "x", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
  EXPECT_FALSE(engine_->mission.copy().has_value());
  EXPECT_EQ(engine_->running_tasks.get(), 0u);
}

TEST_F(Mission, AcceptedAnswerLogsAndAnnounces) {
  StandinDaemon daemon(queued);
  build(api_only(daemon, R"(,"window":"now")"));
  engine_->core_ready = true;
  ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
  ASSERT_TRUE(settle());
  const auto l = logs();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].at("level"), "ok");
  EXPECT_EQ(l[0].at("comp"), "mission");
  EXPECT_EQ(l[0].at("text"), "First night queued (job_x)");
  const auto m = milestones();
  ASSERT_EQ(m.size(), 1u);
  json expected = {{"kind", "mission-queued"}, {"jobId", "job_x"},   {"status", "queued"},
                   {"estimatedStart", nullptr}, {"window", "now"}, {"t", m[0].at("t")}};
  EXPECT_EQ(m[0], expected);
  EXPECT_TRUE(m[0].at("t").is_number_unsigned());
  EXPECT_FALSE(engine_->mission.copy().has_value());
  EXPECT_FALSE(engine_->mission_running.load());
}

TEST_F(Mission, SuccessWhoseBodyIsNotAnObjectGivesNulls) {
  for (const std::string& body : std::vector<std::string>{
           "not json", "", "[1,2]", "\"job_y\"", R"({"id":5})", std::string(200, '[')}) {
    sink_ = std::make_shared<RecordingSink>();
    StandinDaemon daemon([&](const Seen&) { return Answer{200, body, ""}; });
    build(api_only(daemon));
    engine_->core_ready = true;
    ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
    ASSERT_TRUE(settle());
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u) << body;
    EXPECT_EQ(l[0].at("text"), "First night queued (job)");
    const auto m = milestones();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].at("jobId"), body == R"({"id":5})" ? json(5) : json(nullptr));
    EXPECT_TRUE(m[0].at("status").is_null());
    EXPECT_TRUE(m[0].at("estimatedStart").is_null());
  }
}

TEST_F(Mission, RefusalWarnsOnceAndKeepsTheMission) {
  testing::write_text(box_.path() / "home/token", "tok");
  StandinDaemon elsewhere(queued, "127.0.0.2");
  for (const int status : {500, 400, 404, 307, 302}) {
    sink_ = std::make_shared<RecordingSink>();
    // A redirect, to another path or another host, is not followed: it is
    // only a status, and the token goes nowhere else.
    const std::string location = status == 302 ? elsewhere.url("/v1/jobs") : "/elsewhere";
    StandinDaemon daemon([&](const Seen&) {
      return Answer{status, "", "Location: " + location + "\r\n"};
    });
    build(api_only(daemon, R"(,"tokenFile":"{home}/token")"));
    engine_->core_ready = true;
    ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
    ASSERT_TRUE(settle());
    ASSERT_EQ(daemon.seen().size(), 1u) << status;
    EXPECT_EQ(daemon.seen()[0].header("authorization"), "Bearer tok");
    EXPECT_TRUE(elsewhere.seen().empty());
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].at("level"), "warn");
    EXPECT_EQ(l[0].at("comp"), "mission");
    EXPECT_EQ(l[0].at("text"), "Runtime refused the mission (HTTP " + std::to_string(status) +
                                   "); it is saved for later");
    EXPECT_TRUE(milestones().empty());
    EXPECT_TRUE(engine_->mission.copy().has_value());
    EXPECT_TRUE(fs::exists(data() / "first-mission.json"));
  }
}

TEST_F(Mission, RefusedTokenAndNoAnswerAreRetriedUntilTheDeadlineThenEndSilently) {
  // 401 and 403 without a token file, with one that does not exist and with
  // one that cannot be read (a folder), and an answer too large to read.
  struct Case {
    int status;
    std::string token_member;
    std::size_t body_size;
  };
  fs::create_directories(box_.path() / "token-folder");
  const std::vector<Case> cases = {
      {401, "", 0},
      {403, R"(,"tokenFile":"{home}/missing-token")", 0},
      {401, R"(,"tokenFile":")" + (box_.path() / "token-folder").string() + "\"", 0},
      {202, "", (1u << 20) + 1},
  };
  for (const auto& c : cases) {
    sink_ = std::make_shared<RecordingSink>();
    StandinDaemon daemon([&](const Seen&) { return Answer{c.status, std::string(c.body_size, ' '), ""}; });
    // Two seconds leave room for two attempts 20 ms apart on a busy machine:
    // at 400 ms, one attempt (a 1 MiB answer read over loopback) took the
    // whole deadline at a load of 20.
    build(api_only(daemon, c.token_member), std::chrono::seconds(2));
    engine_->core_ready = true;
    ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
    ASSERT_TRUE(settle());
    const auto posts = daemon.posts();
    EXPECT_GE(posts.size(), 2u) << c.status;
    for (const auto& p : posts) EXPECT_FALSE(p.header("authorization").has_value());
    EXPECT_TRUE(logs().empty());
    EXPECT_TRUE(milestones().empty());
    EXPECT_TRUE(engine_->mission.copy().has_value());
    EXPECT_FALSE(engine_->mission_running.load());
  }
}

TEST_F(Mission, TokenGoesToALoopbackAddressOnly) {
  testing::write_text(box_.path() / "home/token", "  s3cret-token\n");
  // 127.0.0.2 is this machine too, but not one of the three names the token
  // may go to.
  StandinDaemon near(queued, "127.0.0.1");
  StandinDaemon other(queued, "127.0.0.2");
  const std::string token = R"(,"tokenFile":"{home}/token")";
  struct Case {
    std::string api;
    StandinDaemon* daemon;
    bool bearer;
  };
  const std::vector<Case> cases = {
      {near.url("/v1/jobs"), &near, true},
      {"http://localhost:" + std::to_string(near.port()) + "/v1/jobs", &near, true},
      {other.url("/v1/jobs"), &other, false},
      // The user information names 127.0.0.1; the host is 127.0.0.2.
      {"http://127.0.0.1:" + std::to_string(near.port()) + "@127.0.0.2:" +
           std::to_string(other.port()) + "/v1/jobs",
       &other, false},
  };
  std::size_t near_seen = 0, other_seen = 0;
  for (const auto& c : cases) {
    sink_ = std::make_shared<RecordingSink>();
    build(R"({"api":")" + c.api + "\"" + token + "}");
    engine_->core_ready = true;
    ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
    ASSERT_TRUE(settle());
    auto posts = c.daemon->posts();
    const std::size_t before = c.daemon == &near ? near_seen : other_seen;
    ASSERT_EQ(posts.size(), before + 1) << c.api;
    (c.daemon == &near ? near_seen : other_seen) = posts.size();
    const auto auth = posts.back().header("authorization");
    if (c.bearer) {
      EXPECT_EQ(auth, "Bearer s3cret-token") << c.api;
    } else {
      EXPECT_TRUE(!auth || auth->find("Bearer") == std::string::npos) << c.api << ": " << *auth;
    }
    // Whether sent or withheld, the token never appears in an event.
    for (const auto& e : sink_->events("engine:log")) {
      EXPECT_EQ(dump_json(e.payload).find("s3cret"), std::string::npos);
    }
    const auto l = logs();
    ASSERT_EQ(l.size(), c.bearer ? 1u : 2u) << c.api;
    if (!c.bearer) {
      EXPECT_EQ(l[0].at("level"), "warn");
      EXPECT_EQ(l[0].at("comp"), "mission");
    }
    EXPECT_EQ(l.back().at("text"), "First night queued (job_x)");
  }
}

TEST(MissionAddress, LoopbackIsDecidedOnTheParsedHost) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8088/v1/jobs", true},
      {"https://127.0.0.1/v1/jobs", true},
      {"http://localhost:8088/v1/jobs", true},
      {"http://[::1]:8088/v1/jobs", true},
      // Host names carry no case.
      {"http://LOCALHOST:8088/", true},
      {"HTTP://LocalHost/", true},
      {"http://127.0.0.1:8088@evil.test/", false},
      {"http://user@127.0.0.1/", false},
      {"http://:pw@localhost/", false},
      {"http://localhost.evil.test/", false},
      {"http://127.0.0.1.evil.test/", false},
      {"http://evil.test/?http://127.0.0.1/", false},
      {"http://evil.test#@127.0.0.1/", false},
      {"http://127.0.0.2/", false},
      {"http://[::2]/", false},
      {"http://[::1%25lo]/", false},
      {"http://localhost./", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1:8088/v1/jobs", false},
      {"//127.0.0.1/", false},
      {"", false},
      {std::string("http://127.0.0.1/\0@evil.test/", 29), false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(engine::is_loopback_url(url), expected) << url;
  }
}

TEST(MissionAnswer, ReadsTheThreeFieldsOfAnObjectOnly) {
  auto a = engine::read_mission_answer(
      R"({"id":"j","status":{"s":1},"estimated_start":"2026-01-01","x":1})");
  EXPECT_EQ(a.id, "j");
  EXPECT_EQ(a.status, (json{{"s", 1}}));
  EXPECT_EQ(a.estimated_start, "2026-01-01");
  for (const std::string& body : std::vector<std::string>{
           "", "null", "[]", "3", "{", std::string(300, '[') + std::string(300, ']'),
           "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"}) {
    auto b = engine::read_mission_answer(body);
    EXPECT_TRUE(b.id.is_null() && b.status.is_null() && b.estimated_start.is_null()) << body;
  }
  auto c = engine::read_mission_answer(R"({"status":"queued"})");
  EXPECT_TRUE(c.id.is_null());
  EXPECT_EQ(c.status, "queued");
}

TEST_F(Mission, WaitsForTheCoreThenSendsTheLastSavedText) {
  StandinDaemon daemon(queued);
  build(api_only(daemon));
  ASSERT_TRUE(engine::save_first_mission(engine_, "first", std::nullopt));
  ASSERT_TRUE(engine::save_first_mission(engine_, "second", std::string("now")));
  // Several passes go by while the core is not ready: nothing is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(daemon.seen().empty());
  EXPECT_TRUE(engine_->mission_running.load());
  engine_->core_ready = true;
  ASSERT_TRUE(settle());
  const auto posts = daemon.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body).at("messages").at(0).at("content"), "second");
  EXPECT_EQ(json::parse(posts[0].body).at("window"), "now");
  EXPECT_EQ(milestones().size(), 1u);
}

TEST_F(Mission, FailingHealthIsRetriedBeforeTheSubmission) {
  std::atomic<int> health_calls{0};
  StandinDaemon daemon([&](const Seen& s) {
    if (s.method == "GET") return Answer{++health_calls < 3 ? 503 : 204, "", ""};
    return queued(s);
  });
  build(api_only(daemon, R"(,"health":")" + daemon.url("/health") + "\""));
  engine_->core_ready = true;
  ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
  ASSERT_TRUE(settle());
  const auto seen = daemon.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, "/health");
  }
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(milestones().size(), 1u);
}

TEST_F(Mission, UnreachableHealthKeepsTheMissionUntilTheDeadline) {
  StandinDaemon daemon(queued);
  std::uint16_t closed_port = 0;
  {
    StandinDaemon gone(queued);
    closed_port = gone.port();
  }
  build(api_only(daemon, R"(,"health":"http://127.0.0.1:)" + std::to_string(closed_port) +
                              "/health\""),
        std::chrono::milliseconds(300));
  engine_->core_ready = true;
  ASSERT_TRUE(engine::save_first_mission(engine_, "x", std::nullopt));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(daemon.seen().empty());
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(engine_->mission.copy().has_value());
}

TEST_F(Mission, DeadlineCountsFromTheTaskStartAndASaveAfterItStartsAgain) {
  StandinDaemon daemon(queued);
  build(api_only(daemon), std::chrono::milliseconds(200));
  ASSERT_TRUE(engine::save_first_mission(engine_, "early", std::nullopt));
  ASSERT_TRUE(settle());  // the core never became ready in time
  EXPECT_TRUE(daemon.seen().empty());
  EXPECT_TRUE(logs().empty());
  EXPECT_FALSE(engine_->mission_running.load());
  engine_->core_ready = true;
  ASSERT_TRUE(engine::save_first_mission(engine_, "again", std::nullopt));
  ASSERT_TRUE(settle());
  const auto posts = daemon.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body).at("messages").at(0).at("content"), "again");
}

// A save that arrives while the submission is under way is not lost when the
// daemon accepts the earlier text: it is sent after it.
TEST_F(Mission, SaveDuringTheSubmissionIsSentAfterIt) {
  std::mutex m;
  std::condition_variable cv;
  bool first_arrived = false, release_first = false;
  StandinDaemon daemon([&](const Seen& s) {
    std::unique_lock lock(m);
    if (!first_arrived) {
      first_arrived = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release_first; });
    }
    return queued(s);
  });
  build(api_only(daemon));
  engine_->core_ready = true;
  ASSERT_TRUE(engine::save_first_mission(engine_, "one", std::nullopt));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_arrived; }));
  }
  ASSERT_TRUE(engine::save_first_mission(engine_, "two", std::nullopt));
  {
    std::lock_guard lock(m);
    release_first = true;
  }
  cv.notify_all();
  ASSERT_TRUE(settle());
  const auto posts = daemon.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[0].body).at("messages").at(0).at("content"), "one");
  EXPECT_EQ(json::parse(posts[1].body).at("messages").at(0).at("content"), "two");
  EXPECT_EQ(milestones().size(), 2u);
  EXPECT_FALSE(engine_->mission.copy().has_value());
  EXPECT_FALSE(engine_->mission_running.load());
}

}  // namespace
}  // namespace veltrane::installer
