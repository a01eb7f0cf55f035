/*
 * Serves a token-guarded HTTP API of jobs, attempts, artifacts and library items on a TCP port. It
 * allows one CORS origin and can also serve an /exposure/ file tree. All state lives in memory
 * under one mutex and changes through both test calls and routes; one condition variable wakes
 * event streams when events, faults or stop arrive. handle passes each request through OPTIONS,
 * exposure, token, fault control and per-route fault checks before the router. A route fault
 * replaces a reply with a stalled, dripped, chunked, sized or empty one, and event faults add
 * floods or an endless line to a job's event stream. File bodies are generated from a seed rather
 * than stored.
 */
#include "standin/http_api.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "standin/errors.hpp"
#include "veltrane/common/files.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::standin {

namespace {

constexpr std::string_view kExposurePrefix = "/exposure/";
constexpr std::size_t kExposureFileLimit = 64 * 1024 * 1024;
constexpr std::size_t kFilePiece = 64 * 1024;
// Where a filler "without end" stops all the same.
constexpr std::uint64_t kEndlessCap = 1ULL << 30;
// Flood events are written this many at a time, whether the flood is one-shot or lasting.
constexpr std::size_t kFloodBatch = 256;

// One made-up event of a flood: not in the log, so without an `id:` line.
std::string flood_event(std::uint64_t i, std::uint64_t total) {
  // i and total fill the done and total fields. The ts value is the same in every event, so a
  // flood's bytes repeat exactly between runs.
  return "data: {\"done\":" + std::to_string(i) + ",\"t\":\"progress\",\"total\":" + std::to_string(total) +
         ",\"ts\":1765663600}\n\n";
}

// A 64-bit bit mixer. The same input always gives the same output, so any byte of a generated file
// can be made again on its own.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // diff collects every differing bit over the whole length. There is no early return once a
  // difference is found.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view content_type_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // Suffixes are matched in table order and are case-sensitive. "a.min.js" gives
    // text/javascript, while "A.PNG" and unlisted names give application/octet-stream.
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

json artifact_row(const FileSpec& f) {
  // created_at is the same fixed value in every row.
  return json{{"name", f.name},     {"kind", f.kind},  {"mime", f.mime},
              {"bytes", f.bytes},   {"created_at", "2026-12-14T02:00:00Z"}};
}

json attempt_summary(const AttemptSpec& a) {
  json artifacts = json::array();
  for (const auto& f : a.artifacts) artifacts.push_back(artifact_row(f));
  return json{{"seq", a.seq}, {"lane", a.lane}, {"model", a.model}, {"tokens", a.tokens}, {"artifacts", artifacts}};
}

json library_row(const LibraryItem& item) {
  json row = artifact_row(item.file);
  row["id"] = item.id;
  row["job_id"] = item.job_id;
  row["seq"] = item.seq;
  row["lane"] = item.lane;
  return row;
}

std::optional<int> parse_seq(std::string_view text) {
  // Accepts 1 to 9 decimal digits, so the value never exceeds 999999999 and fits in an int. Signs,
  // blanks and empty text give nullopt, and "007" gives 7.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string iso_now_plus_minutes(int minutes) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                      std::chrono::minutes(minutes));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The result is UTC with a trailing Z, 20 characters in the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool is_live(std::string_view status) {
  // These are the statuses that count as unfinished: cancel accepts them and continue refuses
  // them.
  return status == "running" || status == "paused" || status == "queued" || status == "open";
}

}  // namespace

// The byte at offset k is byte k mod 8 of the word mixed from seed and k/8. Offsets 0 to 7 share
// one word, and a range filled alone matches the same bytes read from the whole file.
void fill_file_bytes(std::uint64_t seed, std::uint64_t offset, std::span<char> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t at = offset + i;
    const std::uint64_t word = splitmix(seed ^ splitmix(at / 8));
    out[i] = static_cast<char>((word >> ((at % 8) * 8)) & 0xff);
  }
}

std::optional<std::string> percent_decode(std::string_view segment) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    // A % needs two more characters. "a%4" and a trailing % give nullopt, and "%41" gives "A".
    if (i + 2 >= segment.size()) return std::nullopt;
    const int hi = hex(segment[i + 1]);
    const int lo = hex(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // %2F decodes to a slash, so the result can contain one. + is kept as it is.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Routes are mounted in the constructor, so the router is complete before start hands handle to a
// server.
StandinHttpApi::StandinHttpApi(HttpApiOptions options) : options_(std::move(options)) { mount(); }

Result<std::unique_ptr<StandinHttpApi>> StandinHttpApi::start(std::uint16_t port, HttpApiOptions options) {
  // With an empty token, an empty ?token= on an event route would pass authorised, so start needs
  // one that is not empty.
  if (options.token.empty()) return Err{std::string("the HTTP API needs a token")};
  auto api = std::make_unique<StandinHttpApi>(std::move(options));
  ServerOptions server_options;
  server_options.max_head_bytes = kMaxHeadBytes;
  // on_request is copied, so options_ keeps its own callback.
  server_options.on_request = api->options_.on_request;
  StandinHttpApi* self = api.get();
  auto server = Server::start(TcpEndpoint{port}, [self](const Request& r) { return self->handle(r); },
                              std::move(server_options));
  if (!server) return Err{server.error()};
  api->server_ = std::move(*server);
  return api;
}

StandinHttpApi::~StandinHttpApi() { stop(); }

void StandinHttpApi::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
}

// Before a server exists the port reads 0, and base_url then ends in :0.
std::uint16_t StandinHttpApi::port() const { return server_ ? server_->port() : 0; }
std::string StandinHttpApi::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<Request> StandinHttpApi::requests() const {
  return server_ ? server_->requests() : std::vector<Request>{};
}
void StandinHttpApi::clear_log() {
  if (server_) server_->clear_log();
}

// ----- State -----

void StandinHttpApi::seed_demo() {
  // Seeds three jobs: a running one with events, a held tail, two attempts and lane output; a
  // completed one; and a queued one. It also adds two library items that point at the completed
  // job.
  JobSpec running;
  running.row = json{{"id", "night-aurora"},     {"status", "running"},
                     {"kind", "best_of_n"},      {"title", "Aurora field notes"},
                     {"app", "desk"},            {"app_name", "Orvalis"},
                     {"makes", 1},               {"favorite", false},
                     {"origin", "queue"},        {"created_at", "2026-12-13T22:00:00Z"},
                     {"started_at", "2026-12-13T22:01:00Z"}, {"last_turn_at", "2026-12-13T23:40:00Z"}};
  running.events = {json{{"ts", 1765663260}, {"t", "stage"}, {"stage", "race"}},
                    json{{"ts", 1765663300}, {"t", "attempt"}, {"seq", 1}, {"lane", "chat"},
                         {"job_id", "night-aurora"}, {"tokens", 640}},
                    json{{"ts", 1765663400}, {"t", "progress"}, {"done", 1}, {"total", 4}}};
  // Tail events join events only when an event stream opens. The timeline shows three events for
  // this job until then, and five after.
  running.tail = {json{{"ts", 1765663500}, {"t", "turn"}, {"seq", 1}, {"lane", "chat"}},
                  json{{"ts", 1765663560}, {"t", "progress"}, {"done", 2}, {"total", 4}}};
  AttemptSpec first;
  first.seq = 1;
  first.lane = "chat";
  first.model = "qwen2.5-7b-instruct-q4_k_m.gguf";
  first.tokens = 640;
  first.text = "The aurora notes, first attempt.";
  first.artifacts = {FileSpec{"notes.md", 2048, 11, "text/markdown", "document"},
                     FileSpec{"sky.png", 40960, 12, "image/png", "image"}};
  // The phone's file limit is 16 MiB: one file just under it, one just over.
  AttemptSpec second;
  second.seq = 2;
  second.lane = "embed";
  second.model = "nomic-embed-text-v1.5.f16.gguf";
  second.tokens = 12;
  second.text = "Two large files.";
  second.artifacts = {FileSpec{"under.bin", 16 * 1024 * 1024 - 1, 31, "application/octet-stream", "media"},
                      FileSpec{"over.bin", 16 * 1024 * 1024 + 1, 32, "application/octet-stream", "media"}};
  running.attempts = {first, second};
  running.lane_output["chat"] =
      json{{"generating", true}, {"wedged", false}, {"chars", 42}, {"truncated", false},
           {"text", "The aurora rises over the northern ridge"}};
  put_job(std::move(running));

  JobSpec done;
  done.row = json{{"id", "night-ledger"}, {"status", "completed"}, {"kind", "deliberate"},
                  {"title", "Ledger cleanup"}, {"created_at", "2026-12-12T22:00:00Z"},
                  {"finished_at", "2026-12-13T05:00:00Z"}};
  done.events = {json{{"ts", 1765576800}, {"t", "done"}}};
  put_job(std::move(done));

  JobSpec queued;
  queued.row = json{{"id", "night-harbor"}, {"status", "queued"}, {"kind", "batch"},
                    {"created_at", "2026-12-14T01:00:00Z"}};
  put_job(std::move(queued));

  put_library(LibraryItem{"lib-1", FileSpec{"brief.pdf", 300000, 21, "application/pdf", "document"},
                          "night-ledger", 2, "chat"});
  put_library(LibraryItem{"lib-2", FileSpec{"theme.mp3", 900000, 22, "audio/mpeg", "media"},
                          "night-ledger", 3, "chat"});
}

void StandinHttpApi::put_job(JobSpec job) {
  std::lock_guard lock(mutex_);
  // Jobs are keyed by the id in their row. A replaced job keeps its place in the list, and open
  // streams are woken to see its new events.
  const std::string id = job.row.value("id", std::string());
  for (auto& j : jobs_) {
    if (j.spec.row.value("id", std::string()) == id) {
      j.spec = std::move(job);
      cv_.notify_all();
      return;
    }
  }
  jobs_.push_back(Job{std::move(job)});
  cv_.notify_all();
}

void StandinHttpApi::append_event(const std::string& job_id, json event) {
  {
    std::lock_guard lock(mutex_);
    for (auto& j : jobs_) {
      // An unknown job id drops the event silently, so the append route checks the job first.
      if (j.spec.row.value("id", std::string()) == job_id) j.spec.events.push_back(std::move(event));
    }
  }
  cv_.notify_all();
}

void StandinHttpApi::put_library(LibraryItem item) {
  std::lock_guard lock(mutex_);
  // Replacing an item by id moves it to the end of the list.
  std::erase_if(library_, [&](const LibraryItem& l) { return l.id == item.id; });
  library_.push_back(std::move(item));
}

void StandinHttpApi::remove_library(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(library_, [&](const LibraryItem& l) { return l.id == id; });
}

void StandinHttpApi::remove_artifact(const std::string& job_id, int seq, const std::string& name) {
  std::lock_guard lock(mutex_);
  for (auto& j : jobs_) {
    if (j.spec.row.value("id", std::string()) != job_id) continue;
    for (auto& a : j.spec.attempts) {
      // Removes the named file from the attempt with this seq. Unknown jobs, seqs or names change
      // nothing.
      if (a.seq == seq) std::erase_if(a.artifacts, [&](const FileSpec& f) { return f.name == name; });
    }
  }
}

bool StandinHttpApi::put_artifact(const std::string& job_id, int seq, FileSpec file) {
  std::lock_guard lock(mutex_);
  for (auto& j : jobs_) {
    if (j.spec.row.value("id", std::string()) != job_id) continue;
    auto a = std::find_if(j.spec.attempts.begin(), j.spec.attempts.end(), [&](const AttemptSpec& x) { return x.seq == seq; });
    // A missing attempt is created on the chat lane with no text, so a test can attach a file to
    // any seq.
    if (a == j.spec.attempts.end()) {
      AttemptSpec made;
      made.seq = seq;
      made.lane = "chat";
      a = j.spec.attempts.insert(j.spec.attempts.end(), std::move(made));
    }
    // A file with the same name is replaced and moves to the end. The call returns true at the
    // first job whose id matches.
    std::erase_if(a->artifacts, [&](const FileSpec& f) { return f.name == file.name; });
    a->artifacts.push_back(std::move(file));
    return true;
  }
  return false;
}

void StandinHttpApi::refuse_submit(int status, std::string text) {
  std::lock_guard lock(mutex_);
  // While a refusal is set, every POST /v1/jobs whose body parses gets this status and text before
  // the body is checked.
  refusal_ = std::make_pair(status, std::move(text));
}

void StandinHttpApi::clear_refusal() {
  std::lock_guard lock(mutex_);
  refusal_.reset();
}

std::optional<json> StandinHttpApi::job_row(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& j : jobs_) {
    if (j.spec.row.value("id", std::string()) == id) return j.spec.row;
  }
  return std::nullopt;
}

std::vector<json> StandinHttpApi::submitted() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of every accepted job body, in the order they arrived.
  return submitted_;
}

// ----- Requests -----

bool StandinHttpApi::authorised(const Request& request, bool query_token) const {
  // The header must be "Bearer " with that exact case, followed by the token. A wrong header does
  // not end the check, so a query token can still pass.
  if (const auto auth = request.header("authorization")) {
    constexpr std::string_view kBearer = "Bearer ";
    if (auth->size() > kBearer.size() && std::string_view(*auth).substr(0, kBearer.size()) == kBearer &&
        same_secret(std::string_view(*auth).substr(kBearer.size()), options_.token)) {
      return true;
    }
  }
  if (query_token) {
    // handle sets query_token only for GET paths that look like /v1/jobs/.../events.
    if (const auto token = request.query_param("token")) return same_secret(*token, options_.token);
  }
  return false;
}

std::string StandinHttpApi::cors_header_lines(const Request& request) const {
  const auto origin = request.header("origin");
  // The origin must match exactly. The lines end in CRLF so they can be spliced into heads written
  // by hand.
  if (!origin || *origin != options_.cors_origin) return {};
  return "access-control-allow-origin: " + options_.cors_origin + "\r\nvary: origin\r\n";
}

void StandinHttpApi::add_cors(const Request& request, Response& response) const {
  const auto origin = request.header("origin");
  // Uses the same rule as cors_header_lines, but for replies whose head reply_head renders.
  if (!origin || *origin != options_.cors_origin) return;
  response.headers.emplace_back("access-control-allow-origin", options_.cors_origin);
  response.headers.emplace_back("vary", "origin");
}

Response StandinHttpApi::handle(const Request& request) {
  const std::string_view path = request.path();
  if (request.method == "OPTIONS") {
    const auto origin = request.header("origin");
    // A preflight needs no token. It gets 204 for the configured origin and 403 otherwise.
    if (!origin || *origin != options_.cors_origin) return error_reply(403, "origin not allowed");
    Response r;
    r.status = 204;
    r.content_type = "text/plain";
    r.headers = {{"access-control-allow-origin", options_.cors_origin},
                 {"access-control-allow-methods", "GET, POST, OPTIONS"},
                 {"access-control-allow-headers", "authorization, content-type"},
                 {"access-control-max-age", "600"},
                 {"vary", "origin"}};
    return r;
  }
  // Exposure files need no token. Any method other than GET gets 405.
  if (path.substr(0, kExposurePrefix.size()) == kExposurePrefix) {
    Response r = request.method == "GET" ? exposure(path) : error_reply(405, method_not_allowed(request.method, path));
    add_cors(request, r);
    return r;
  }
  // Any GET path that starts with /v1/jobs/ and ends with /events may use a query token. Only the
  // router decides whether such a path exists.
  const bool stream_route = request.method == "GET" && path.size() > 7 &&
                            path.substr(path.size() - 7) == "/events" && path.substr(0, 9) == "/v1/jobs/";
  if (!authorised(request, stream_route)) {
    Response r = error_reply(401, "unauthorized");
    add_cors(request, r);
    return r;
  }
  // The control route exists only with test_faults and still needs the token.
  if (options_.test_faults && path == "/standin/faults") {
    Response r = request.method == "POST" ? set_faults(request) : error_reply(405, method_not_allowed(request.method, path));
    add_cors(request, r);
    return r;
  }
  std::optional<RouteFault> fault;
  {
    std::lock_guard lock(mutex_);
    for (const auto& f : route_faults_) {
      // The path is compared without its query. set_route_fault keeps one fault per method and
      // path, so at most one matches.
      if (f.method == request.method && f.path == path) fault = f;
    }
  }
  // A fault reply bypasses the router, so a fault on a path the router lacks still answers.
  if (fault) return fault_reply(request, *fault);
  Response r = router_.handle(request);
  // Streamed replies write their own heads, so their CORS lines come from cors_header_lines
  // instead.
  if (!r.stream) add_cors(request, r);
  return r;
}

bool StandinHttpApi::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// ----- Fault switches -----

void StandinHttpApi::set_route_fault(RouteFault fault) {
  std::lock_guard lock(mutex_);
  std::erase_if(route_faults_, [&](const RouteFault& f) { return f.method == fault.method && f.path == fault.path; });
  route_faults_.push_back(std::move(fault));
}

void StandinHttpApi::set_event_fault(const std::string& job_id, EventFault fault) {
  // A lasting flood is not tied to a generation. It sets a budget for the job that every open or
  // later stream drains in shared batches.
  if (fault.mode == EventFault::Mode::Flood && fault.lasting) {
    {
      std::lock_guard lock(mutex_);
      flood_left_[job_id] = fault.count;
      flood_sent_[job_id] = 0;
    }
    cv_.notify_all();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    JobFault& f = event_faults_[job_id];
    f.fault = fault;
    // Each new fault gets a higher generation, and a stream acts only on a generation above the
    // one it has seen.
    f.generation = ++fault_generation_;
    const auto open = open_streams_.find(job_id);
    // With no stream open, the fault waits for the next stream, which lowers its seen generation
    // by one to pick the fault up. With streams open, only those already open take it.
    f.for_next_stream = open == open_streams_.end() || open->second == 0;
  }
  cv_.notify_all();
}

void StandinHttpApi::clear_faults() {
  std::lock_guard lock(mutex_);
  route_faults_.clear();
  event_faults_.clear();
  flood_left_.clear();
  flood_sent_.clear();
}

Response StandinHttpApi::set_faults(const Request& request) {
  auto body = body_json(request);
  if (!body) return error_reply(400, body.error());
  if (!body->is_object()) return error_reply(400, body_must_be_object("the fault"));
  // text and number fall back when the key is missing or has the wrong type. number takes only
  // unsigned JSON numbers, so -5 or 2.5 gets the fallback.
  auto text = [](const json& o, const char* key, std::string fallback) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  auto number = [](const json& o, const char* key, std::uint64_t fallback) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
  };
  // clear is checked first, so a body with clear true and a route only clears.
  if (body->value("clear", false) == true) {
    clear_faults();
    return json_reply(200, json{{"ok", true}});
  }
  // Only one section is applied per request, in the order clear, route, events, append, artifact.
  if (const auto it = body->find("route"); it != body->end() && it->is_object()) {
    const json& o = *it;
    RouteFault f;
    f.method = text(o, "method", "GET");
    f.path = text(o, "path", "");
    const std::string mode = text(o, "mode", "");
    if (mode == "stall") f.mode = RouteFault::Mode::Stall;
    else if (mode == "drip") f.mode = RouteFault::Mode::Drip;
    else if (mode == "body") f.mode = RouteFault::Mode::Body;
    else if (mode == "chunked") f.mode = RouteFault::Mode::Chunked;
    else if (mode == "sized") f.mode = RouteFault::Mode::Sized;
    else if (mode == "hangup") f.mode = RouteFault::Mode::HangUp;
    else return error_reply(400, fault_invalid("route mode must be stall, drip, body, chunked, sized or hangup"));
    if (f.path.empty() || f.path.front() != '/') return error_reply(400, fault_invalid("route path must begin with /"));
    f.status = static_cast<int>(number(o, "status", 200));
    // A missing status means 200. 0 or 700 are refused.
    if (f.status < 100 || f.status > 599) return error_reply(400, fault_invalid("status must be 100 to 599"));
    f.content_type = text(o, "content_type", f.content_type);
    f.body = text(o, "body", "");
    f.head = text(o, "head", "");
    f.tail = text(o, "tail", "");
    // For bytes, 0 means an endless chunked body in chunked mode, and no filler in sized mode.
    f.bytes = number(o, "bytes", 0);
    // length is optional. Without it, a sized reply announces the bytes it really sends.
    if (const auto length = o.find("length"); length != o.end() && length->is_number_unsigned()) {
      f.length = length->get<std::uint64_t>();
    }
    // Without these keys, drip sends one byte a second and stall waits a minute.
    f.interval = std::chrono::milliseconds(number(o, "interval_ms", 1000));
    f.stall = std::chrono::milliseconds(number(o, "stall_ms", 60000));
    set_route_fault(std::move(f));
    return json_reply(200, json{{"ok", true}});
  }
  if (const auto it = body->find("events"); it != body->end() && it->is_object()) {
    const json& o = *it;
    EventFault f;
    const std::string mode = text(o, "mode", "");
    if (mode == "flood") f.mode = EventFault::Mode::Flood;
    else if (mode == "endless-line") f.mode = EventFault::Mode::EndlessLine;
    else return error_reply(400, fault_invalid("events mode must be flood or endless-line"));
    // A missing count keeps the default from EventFault.
    f.count = number(o, "count", f.count);
    if (const auto l = o.find("lasting"); l != o.end()) {
      if (!l->is_boolean()) return error_reply(400, fault_invalid("lasting must be true or false"));
      f.lasting = l->get<bool>();
    }
    const std::string job = text(o, "job", "");
    if (job.empty()) return error_reply(400, fault_invalid("events needs a job"));
    set_event_fault(job, f);
    return json_reply(200, json{{"ok", true}});
  }
  if (const auto it = body->find("append"); it != body->end() && it->is_object()) {
    const json& o = *it;
    const std::string job = text(o, "job", "");
    const auto event = o.find("event");
    if (job.empty()) return error_reply(400, fault_invalid("append needs a job"));
    if (event == o.end() || !event->is_object()) return error_reply(400, fault_invalid("append needs an event object"));
    // The job is checked here because append_event ignores unknown ids.
    if (!job_row(job)) return error_reply(404, "unknown job: " + job);
    append_event(job, *event);
    return json_reply(200, json{{"ok", true}});
  }
  if (const auto it = body->find("artifact"); it != body->end() && it->is_object()) {
    const json& o = *it;
    const std::string job = text(o, "job", "");
    const auto seq = o.find("seq");
    FileSpec file;
    file.name = text(o, "name", "");
    file.bytes = number(o, "bytes", 0);
    file.seed = number(o, "seed", 0);
    file.mime = text(o, "mime", file.mime);
    file.kind = text(o, "kind", file.kind);
    // seq must be a JSON integer and may be negative. bytes and seed default to 0.
    if (job.empty() || file.name.empty() || seq == o.end() || !seq->is_number_integer()) {
      return error_reply(400, fault_invalid("artifact needs a job, a seq and a name"));
    }
    if (!put_artifact(job, seq->get<int>(), std::move(file))) {
      return error_reply(404, "unknown job: " + job);
    }
    return json_reply(200, json{{"ok", true}});
  }
  return error_reply(400, fault_invalid("a fault is {route}, {events}, {append}, {artifact} or {clear: true}"));
}

Response StandinHttpApi::fault_reply(const Request& request, const RouteFault& fault) {
  // Body mode is an ordinary reply with the chosen status and body. Every other mode writes its
  // own head, so the fault decides the length and the encoding.
  if (fault.mode == RouteFault::Mode::Body) {
    Response r;
    r.status = fault.status;
    r.content_type = fault.content_type;
    r.body = fault.body;
    add_cors(request, r);
    return r;
  }
  const std::string status_line = "HTTP/1.1 " + std::to_string(fault.status) + " " +
                                  std::string(reason_phrase(fault.status)) + "\r\n";
  const std::string common = "content-type: " + fault.content_type + "\r\nconnection: close\r\n" +
                             cors_header_lines(request);
  Response r;
  // Waits up to `d` unless the stand-in stops; false when it stops.
  auto pause = [this](std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for returns true when stopping_ turned true, so the negation gives false on stop.
    return !cv_.wait_for(lock, d, [&] { return stopping_; });
  };
  switch (fault.mode) {
    case RouteFault::Mode::Stall:
      // Stall announces two body bytes, sends none, and keeps the connection for the stall time or
      // until stop.
      r.stream = [head = status_line + "content-length: 2\r\n" + common + "\r\n", stall = fault.stall,
                  pause](const Response::Write& write) {
        if (write(head)) pause(stall);
      };
      break;
    case RouteFault::Mode::Drip:
      r.stream = [head = status_line + "content-length: " + std::to_string(fault.body.size()) + "\r\n" + common +
                         "\r\n",
                  body = fault.body, interval = fault.interval, pause](const Response::Write& write) {
        if (!write(head)) return;
        for (const char c : body) {
          if (!pause(interval) || !write(std::string_view(&c, 1))) return;
        }
      };
      break;
    case RouteFault::Mode::Body:  // answered above
      break;
    case RouteFault::Mode::Chunked:
      r.stream = [this, head = status_line + "transfer-encoding: chunked\r\n" + common + "\r\n", fault](
                     const Response::Write& write) {
        auto chunk = [&](std::string_view data) {
          // Empty data is skipped because a zero-size chunk would end the body early.
          if (data.empty()) return true;
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", data.size());
          return write(size) && write(data) && write("\r\n");
        };
        if (!write(head) || !chunk(fault.head)) return;
        const std::uint64_t fixed = fault.head.size() + fault.tail.size();
        const bool endless = fault.bytes == 0;
        // bytes covers head, filler and tail: bytes 100 with a 10-byte head and a 5-byte tail
        // gives 85 filler bytes. bytes 0 means filler up to kEndlessCap, with no tail and no
        // terminator.
        std::uint64_t filler = endless ? kEndlessCap : (fault.bytes > fixed ? fault.bytes - fixed : 0);
        const std::string piece(kFilePiece, 'x');
        while (filler > 0) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(filler, piece.size()));
          if (stopping() || !chunk(std::string_view(piece.data(), n))) return;
          filler -= n;
        }
        if (endless) return;
        if (chunk(fault.tail)) write("0\r\n\r\n");
      };
      break;
    case RouteFault::Mode::HangUp:
      // HangUp writes nothing at all, not even a status line.
      r.stream = [](const Response::Write&) {};
      break;
    case RouteFault::Mode::Sized: {
      const std::uint64_t fixed = fault.head.size() + fault.tail.size();
      const std::uint64_t filler = fault.bytes > fixed ? fault.bytes - fixed : 0;
      const std::uint64_t length = fault.length.value_or(fixed + filler);
      r.stream = [this, head = status_line + "content-length: " + std::to_string(length) + "\r\n" + common + "\r\n",
                  fault, filler, short_of = length > fixed + filler, pause](const Response::Write& write) {
        if (!write(head) || (!fault.head.empty() && !write(fault.head))) return;
        const std::string piece(kFilePiece, 'x');
        for (std::uint64_t left = filler; left > 0;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
          if (stopping() || !write(std::string_view(piece.data(), n))) return;
          left -= n;
        }
        // The pause comes only when the announced length exceeds the bytes sent.
        if ((fault.tail.empty() || write(fault.tail)) && short_of) pause(fault.stall);
      };
      break;
    }
  }
  return r;
}

void StandinHttpApi::write_event_fault(const EventFault& fault, const Response::Write& write) const {
  // An endless line opens a data field and never ends it. It writes x pieces until kEndlessCap (1
  // GiB) is reached, a write fails, or stop comes.
  if (fault.mode == EventFault::Mode::EndlessLine) {
    if (!write("data: ")) return;
    const std::string piece(kFilePiece, 'x');
    for (std::uint64_t sent = 0; sent < kEndlessCap; sent += piece.size()) {
      if (stopping() || !write(piece)) return;
    }
    return;
  }
  std::string batch;
  // A one-shot flood sends count made-up events in batches. A count of 600 writes 256, 256 and 88.
  for (std::uint64_t i = 0; i < fault.count; ++i) {
    batch += flood_event(i, fault.count);
    if ((i + 1) % kFloodBatch == 0 || i + 1 == fault.count) {
      if (stopping() || !write(batch)) return;
      batch.clear();
    }
  }
}

// Returns false when the stream must end because of stop or a failed write. It returns true once
// the job's budget is spent or was never set.
bool StandinHttpApi::write_lasting_flood(const std::string& job_id, const Response::Write& write) {
  for (;;) {
    std::uint64_t first = 0, n = 0, total = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      const auto left = flood_left_.find(job_id);
      if (left == flood_left_.end() || left->second == 0) return true;
      std::uint64_t& sent = flood_sent_[job_id];
      n = std::min<std::uint64_t>(left->second, kFloodBatch);
      first = sent;
      // total is what was already sent plus what is left, so streams sharing a flood number it the
      // same way. A count of 300 gives events 0 to 255 of 300, then 256 to 299 of 300.
      total = sent + left->second;
      // Taken before it is written: a batch that a client cuts short is
      // lost, as a daemon's would be.
      left->second -= n;
      sent += n;
    }
    std::string batch;
    for (std::uint64_t i = first; i < first + n; ++i) batch += flood_event(i, total);
    if (!write(batch)) return false;
  }
}

Response StandinHttpApi::exposure(std::string_view path) const {
  const std::string_view rest = path.substr(kExposurePrefix.size());
  // Missing root, empty rest, "..", %, backslash, doubled or edge slashes and NUL are all refused.
  // Each gets the same 404 as a missing file.
  if (options_.exposure_root.empty() || rest.empty() || rest.find("..") != std::string_view::npos ||
      rest.find('%') != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
      rest.find("//") != std::string_view::npos || rest.front() == '/' || rest.back() == '/' ||
      rest.find('\0') != std::string_view::npos) {
    return text_reply(404, "not found");
  }
  for (std::string_view segs = rest; !segs.empty();) {
    const auto slash = segs.find('/');
    const std::string_view seg = segs.substr(0, slash);
    // Any segment that starts with a dot is refused, which covers both "." and names like ".env".
    // No segment is empty here, because the checks above exclude doubled and edge slashes.
    if (seg == "." || seg.front() == '.') return text_reply(404, "not found");
    if (slash == std::string_view::npos) break;
    segs.remove_prefix(slash + 1);
  }
  auto body = read_regular_file(options_.exposure_root / std::string(rest), kExposureFileLimit, true);
  if (!body) return text_reply(404, "not found");
  Response r;
  // The content type comes from the name's suffix through content_type_of.
  r.content_type = std::string(content_type_of(rest));
  r.body = std::move(*body);
  return r;
}

Response StandinHttpApi::file_reply(const Request& request, const FileSpec& file) const {
  Response r;
  // The head is written by hand so content-length can give the full size before any byte is
  // generated.
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: " + file.mime +
                           "\r\ncontent-length: " + std::to_string(file.bytes) + "\r\nconnection: close\r\n" +
                           cors_header_lines(request) + "\r\n";
  const std::uint64_t size = file.bytes;
  const std::uint64_t seed = file.seed;
  r.stream = [head, size, seed](const Response::Write& write) {
    if (!write(head)) return;
    std::string piece(kFilePiece, '\0');
    // Bytes are generated 64 KiB at a time from the seed. A file of 16 MiB plus one byte takes 257
    // writes.
    for (std::uint64_t at = 0; at < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, size - at));
      fill_file_bytes(seed, at, std::span<char>(piece.data(), n));
      if (!write(std::string_view(piece.data(), n))) return;
      at += n;
    }
  };
  return r;
}

Response StandinHttpApi::event_stream(const Request& request, const std::string& job_id) {
  std::size_t from = 0;
  // from is the index of the first event to send. No from, or from=0, replays everything, and a
  // bad number gets 400.
  if (const auto f = request.query_param("from")) {
    const auto n = parse_seq(*f);
    if (!n) return error_reply(400, bad_number("from"));
    from = static_cast<std::size_t>(*n);
  }
  // The job is checked before any stream starts, so an unknown job gets an ordinary JSON 404 that
  // handle gives CORS headers.
  if (!job_row(job_id)) return error_reply(404, "unknown job: " + job_id);
  Response r;
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
                           "connection: close\r\n" + cors_header_lines(request) + "\r\n";
  r.stream = [this, head, job_id, from](const Response::Write& write) {
    if (!write(head)) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& j : jobs_) {
        if (j.spec.row.value("id", std::string()) != job_id) continue;
        // Opening a stream moves the job's held tail into its events, where every stream and the
        // timeline then see it.
        for (auto& e : j.spec.tail) j.spec.events.push_back(std::move(e));
        j.spec.tail.clear();
      }
    }
    // This stream counts as open (for the event faults) until it returns;
    // the faults set before it opened are not its own.
    std::uint64_t seen_fault = 0;
    {
      std::lock_guard lock(mutex_);
      // The open count is raised and the generation read under one lock, so a fault set right
      // after this belongs to this stream.
      ++open_streams_[job_id];
      if (auto it = event_faults_.find(job_id); it != event_faults_.end()) {
        seen_fault = it->second.generation;
        if (it->second.for_next_stream) {
          it->second.for_next_stream = false;
          seen_fault -= 1;
        }
      }
    }
    // Closing lowers the open count however the callback returns, including after a failed write.
    struct Closing {
      StandinHttpApi* api;
      std::string job;
      ~Closing() {
        std::lock_guard lock(api->mutex_);
        --api->open_streams_[job];
      }
    } closing{this, job_id};
    std::size_t next = from;
    for (;;) {
      std::vector<json> fresh;
      std::optional<EventFault> fault;
      {
        std::unique_lock lock(mutex_);
        auto pending = [&] {
          if (const auto it = event_faults_.find(job_id); it != event_faults_.end() && it->second.generation > seen_fault) {
            return true;
          }
          if (const auto it = flood_left_.find(job_id); it != flood_left_.end() && it->second > 0) return true;
          for (const auto& j : jobs_) {
            if (j.spec.row.value("id", std::string()) == job_id) return j.spec.events.size() > next;
          }
          return false;
        };
        // Waits up to keepalive for new events, a new fault, flood budget or stop. A timeout with
        // nothing pending sends a keep-alive comment.
        cv_.wait_for(lock, options_.keepalive, [&] { return stopping_ || pending(); });
        if (stopping_) return;
        if (const auto it = event_faults_.find(job_id); it != event_faults_.end() && it->second.generation > seen_fault) {
          fault = it->second.fault;
          seen_fault = it->second.generation;
        }
        for (const auto& j : jobs_) {
          if (j.spec.row.value("id", std::string()) != job_id) continue;
          for (std::size_t i = next; i < j.spec.events.size(); ++i) fresh.push_back(j.spec.events[i]);
        }
      }
      // Lasting flood events carry no id and do not move next.
      if (!write_lasting_flood(job_id, write)) return;
      if (fault) {
        write_event_fault(*fault, write);
        // An endless line never ends its event: the connection closes after it.
        if (fault->mode == EventFault::Mode::EndlessLine) return;
        // Fresh events read in this pass are dropped, and the next pass reads them again starting
        // from next.
        continue;
      }
      if (fresh.empty()) {
        if (!write(": keep-alive\n\n")) return;
        continue;
      }
      for (const json& e : fresh) {
        // The id is the event's index in the job's list, so a client resumes by passing the last
        // id plus one as from.
        if (!write("id: " + std::to_string(next) + "\ndata: " + dump_json(e) + "\n\n")) return;
        ++next;
      }
    }
  };
  return r;
}

void StandinHttpApi::mount() {
  // Builds a 404 whose text reads "unknown <what>: <id>".
  auto not_found = [](std::string_view what, std::string_view id) {
    return error_reply(404, "unknown " + std::string(what) + ": " + std::string(id));
  };

  router_.add("GET", "/v1/jobs", [this](const Request&, const PathParams&) {
    std::lock_guard lock(mutex_);
    json rows = json::array();
    for (const auto& j : jobs_) rows.push_back(j.spec.row);
    return json_reply(200, json{{"jobs", rows}});
  });

  router_.add("POST", "/v1/jobs", [this](const Request& r, const PathParams&) {
    auto body = body_json(r);
    if (!body) return error_reply(400, body.error());
    std::lock_guard lock(mutex_);
    // The refusal is checked after the body parses but before its fields are validated.
    if (refusal_) return error_reply(refusal_->first, refusal_->second);
    if (!body->is_object() || !body->contains("kind") || !(*body)["kind"].is_string() ||
        !body->contains("messages") || !(*body)["messages"].is_array()) {
      return error_reply(400, "job body needs a kind and messages");
    }
    const std::string id = "night-" + std::to_string(next_job_++);
    json row = json{{"id", id},
                    {"status", "queued"},
                    {"kind", (*body)["kind"]},
                    {"created_at", iso_now_plus_minutes(0)}};
    if (body->contains("app") && (*body)["app"].is_string()) row["app"] = (*body)["app"];
    submitted_.push_back(*body);
    // A new job has no events, attempts or tail, so its stream sends only keep-alives until events
    // are appended.
    jobs_.push_back(Job{JobSpec{row, {}, {}, {}, {}}});
    // estimated_start is now for window "now" and an hour ahead otherwise. Ids count up from
    // next_job_, which continue shares.
    const std::string start = (*body).value("window", std::string()) == "now" ? iso_now_plus_minutes(0)
                                                                                : iso_now_plus_minutes(60);
    return json_reply(200, json{{"id", id}, {"status", "queued"}, {"estimated_start", start}});
  });

  router_.add("GET", "/v1/jobs/{id}/timeline", [this, not_found](const Request&, const PathParams& p) {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_) {
      if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
      // next is the event count, the value to pass as from to stream only later events.
      return json_reply(200, json{{"job", j.spec.row}, {"events", j.spec.events}, {"next", j.spec.events.size()}});
    }
    return not_found("job", p.at("id"));
  });

  router_.add("GET", "/v1/jobs/{id}/events",
              [this](const Request& r, const PathParams& p) { return event_stream(r, p.at("id")); });

  for (const std::string verb : {"pause", "resume", "cancel"}) {
    // One route is added per verb.
    router_.add("POST", "/v1/jobs/{id}/" + verb, [this, verb, not_found](const Request&, const PathParams& p) {
      std::lock_guard lock(mutex_);
      for (auto& j : jobs_) {
        if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
        const std::string status = j.spec.row.value("status", std::string());
        // Allowed moves are: pause from running or queued, resume from paused, and cancel from any
        // live status. Any other case keeps the status and still answers 200.
        if (verb == "pause" && (status == "running" || status == "queued")) j.spec.row["status"] = "paused";
        if (verb == "resume" && status == "paused") j.spec.row["status"] = "running";
        if (verb == "cancel" && is_live(status)) j.spec.row["status"] = "cancelled";
        return json_reply(200, json{{"ok", true}, {"id", p.at("id")}, {"status", j.spec.row["status"]}});
      }
      return not_found("job", p.at("id"));
    });
  }

  router_.add("POST", "/v1/jobs/{id}/enrich", [this, not_found](const Request& r, const PathParams& p) {
    auto body = body_json(r);
    if (!body) return error_reply(400, body.error());
    if (!job_row(p.at("id"))) return not_found("job", p.at("id"));
    // enrich only echoes force back and changes no state.
    const bool force = body->is_object() && body->value("force", false) == true;
    return json_reply(200, json{{"ok", true}, {"id", p.at("id")}, {"force", force}});
  });

  router_.add("POST", "/v1/jobs/{id}/continue", [this, not_found](const Request&, const PathParams& p) {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_) {
      if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
      // A live job gets 409. A finished one gets a queued child with origin continue and the
      // parent's kind, or best_of_n when the parent has none.
      if (is_live(j.spec.row.value("status", std::string()))) {
        return error_reply(409, "job_not_finished");
      }
      const std::string child = "night-" + std::to_string(next_job_++);
      jobs_.push_back(Job{JobSpec{json{{"id", child}, {"status", "queued"}, {"kind", j.spec.row.value("kind", "best_of_n")},
                                       {"origin", "continue"}}, {}, {}, {}, {}}});
      return json_reply(200, json{{"id", p.at("id")}, {"child_id", child},
                                  {"plan_line", "16 Many attempts, keep the best · tonight · local-only"}});
    }
    return not_found("job", p.at("id"));
  });

  router_.add("GET", "/v1/jobs/{id}/attempts", [this, not_found](const Request&, const PathParams& p) {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_) {
      if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
      json list = json::array();
      for (const auto& a : j.spec.attempts) list.push_back(attempt_summary(a));
      return json_reply(200, json{{"attempts", list}});
    }
    return not_found("job", p.at("id"));
  });

  router_.add("GET", "/v1/jobs/{id}/attempts/{seq}", [this, not_found](const Request&, const PathParams& p) {
    const auto seq = parse_seq(p.at("seq"));
    if (!seq) return error_reply(400, bad_number("seq"));
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_) {
      if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
      for (const auto& a : j.spec.attempts) {
        if (a.seq != *seq) continue;
        json out = attempt_summary(a);
        out["text"] = a.text;
        return json_reply(200, out);
      }
    }
    // An unknown job and an unknown seq both give "unknown attempt".
    return not_found("attempt", p.at("seq"));
  });

  router_.add("GET", "/v1/jobs/{id}/attempts/{seq}/artifacts/{name}",
              [this, not_found](const Request& r, const PathParams& p) {
                const auto seq = parse_seq(p.at("seq"));
                // The name segment is percent-decoded, so notes%20v2.md finds "notes v2.md". A bad
                // escape or seq gets 400.
                const auto name = percent_decode(p.at("name"));
                if (!seq || !name) return error_reply(400, "bad artifact path");
                // The spec is copied under the lock and streamed after the lock is released, so a
                // long download does not hold the mutex.
                std::optional<FileSpec> file;
                {
                  std::lock_guard lock(mutex_);
                  for (const auto& j : jobs_) {
                    if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
                    for (const auto& a : j.spec.attempts) {
                      if (a.seq != *seq) continue;
                      for (const auto& f : a.artifacts) {
                        if (f.name == *name) file = f;
                      }
                    }
                  }
                }
                if (!file) return not_found("artifact", *name);
                return file_reply(r, *file);
              });

  router_.add("GET", "/v1/jobs/{id}/lanes/{lane}/output", [this, not_found](const Request&, const PathParams& p) {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_) {
      if (j.spec.row.value("id", std::string()) != p.at("id")) continue;
      const auto it = j.spec.lane_output.find(p.at("lane"));
      if (it == j.spec.lane_output.end()) {
        // An unknown lane on a known job gives an idle, empty output instead of 404.
        return json_reply(200, json{{"generating", false}, {"wedged", false}, {"chars", 0},
                                    {"truncated", false}, {"text", ""}});
      }
      return json_reply(200, it->second);
    }
    return not_found("job", p.at("id"));
  });

  router_.add("GET", "/v1/library", [this](const Request&, const PathParams&) {
    std::lock_guard lock(mutex_);
    json items = json::array();
    for (const auto& item : library_) items.push_back(library_row(item));
    return json_reply(200, json{{"items", items}});
  });

  router_.add("GET", "/v1/library/{id}", [this, not_found](const Request&, const PathParams& p) {
    std::lock_guard lock(mutex_);
    for (const auto& item : library_) {
      if (item.id == p.at("id")) return json_reply(200, library_row(item));
    }
    return not_found("library item", p.at("id"));
  });

  router_.add("GET", "/v1/library/{id}/file", [this, not_found](const Request& r, const PathParams& p) {
    std::optional<FileSpec> file;
    {
      std::lock_guard lock(mutex_);
      for (const auto& item : library_) {
        // The file spec is copied so it can be streamed after the lock is released.
        if (item.id == p.at("id")) file = item.file;
      }
    }
    if (!file) return not_found("library item", p.at("id"));
    return file_reply(r, *file);
  });
}

}  // namespace veltrane::standin
