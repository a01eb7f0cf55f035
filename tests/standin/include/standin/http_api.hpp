#pragma once
// The stand-in for the daemon's HTTP API (127.0.0.1:8088 on a real machine;
// any port of 127.0.0.1 here, 0 for a free one), as far as the desk page's
// phone companion uses it.
//
// What is real: the bearer token on every route but `/exposure/` (the job
// event stream also takes it as `?token=`, since an EventSource cannot set
// headers); CORS for exactly one origin; the job verbs change the job's
// status; the event stream replays a job's events from `from` and then sends
// each event appended later, until the client goes; `/exposure/` serves the
// files under one directory, byte for byte, without decoding or normalising
// the path (a path with "..", "%" or an empty segment is 404).
// What is faked: no job runs. Jobs, attempts, artifacts, the library and the
// lanes' live output are what a test (or `seed_demo`) put there. An
// artifact's body is made from its size and a seed, a byte at a time as it
// is written (`fill_file_bytes`), never held whole, so a test can ask for
// files of many megabytes.
//
// The routes and their shapes (the companion's assumptions about the
// daemon, also listed in the README):
//   GET  /v1/jobs                                    {"jobs": [row…]}
//   POST /v1/jobs                                    {"id","status":"queued","estimated_start"};
//                                                    400 {"error"} for a body without `kind`
//                                                    or `messages`
//   GET  /v1/jobs/{id}/timeline                      {"job": row, "events": […], "next": n}
//   GET  /v1/jobs/{id}/events?token=&from=           text/event-stream, one `data:` frame per event,
//                                                    each with its place in the log as its `id:`
//                                                    (the first event is 0); `from` is the place of
//                                                    the first event sent (the timeline's `next`,
//                                                    or the last id read plus one)
//   POST /v1/jobs/{id}/pause|resume|cancel           {"ok": true, "id", "status"}
//   POST /v1/jobs/{id}/enrich                        {"ok": true, "id", "force"}
//   POST /v1/jobs/{id}/continue                      {"id","child_id","plan_line"};
//                                                    409 {"error"} unless the job has finished
//   GET  /v1/jobs/{id}/attempts                      {"attempts": [{seq,lane,model,tokens,artifacts}]}
//   GET  /v1/jobs/{id}/attempts/{seq}                {seq,lane,model,tokens,text,artifacts}
//   GET  /v1/jobs/{id}/attempts/{seq}/artifacts/{name}  the file (name percent-encoded)
//   GET  /v1/jobs/{id}/lanes/{lane}/output           {generating,wedged,chars,truncated,text}
//   GET  /v1/library                                 {"items": [row…]}
//   GET  /v1/library/{id}                            row
//   GET  /v1/library/{id}/file                       the file
//   GET  /exposure/…                                 files of the exposure directory, no token
//   OPTIONS any path                                 CORS preflight (no token)
//   POST /standin/faults                             the fault switches below, only when
//                                                    `test_faults` is on (else 404)
// An artifact row is the artifact index row (`name`, `kind`, `mime`,
// `bytes`, `created_at`); a library row adds `id`, `job_id`, `seq`, `lane`.
// Unknown jobs, attempts and files are 404 {"error"}.
//
// Fault switches (for tests of a client against a daemon that misbehaves):
// a route fault spoils every answer of one method and exact path until
// cleared; an event fault happens once on each event stream of the job that
// is open when it is set (or, when none is, on the next one to open). Over HTTP, `POST /standin/faults` takes one of
//   {"route": {"method", "path", "mode": "stall"|"drip"|"body"|"chunked", …}}
//   {"events": {"job", "mode": "flood"|"endless-line", "count", "lasting"}}
//   {"append": {"job", "event": {…}}}
//   {"artifact": {"job", "seq", "name", "bytes", "seed", "mime", "kind"}}
//   {"clear": true}
// with the fields of `RouteFault` and `EventFault` (`interval_ms`, `stall_ms`,
// `content_type`, `status`, `body`, `head`, `tail`, `bytes`, `count`).
// `append` is no fault: it adds one event to a job's log (`append_event`),
// so a test can keep a night live while it watches (404 for an unknown job).
// Nor is `artifact`: it adds a file to an attempt of a job (`put_artifact`),
// so a test can list and serve a name of its own (404 for an unknown job).
//
// A request head may have up to `kMaxHeadBytes` (a longer one is answered
// 431): room for the longest request the desk makes, a file asked for by a
// name of 65,536 characters, each up to nine bytes once percent-encoded.
//
// Thread-safe; replies are built on connection threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "standin/http.hpp"
#include "standin/router.hpp"
#include "standin/server.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::standin {

inline constexpr std::size_t kMaxHeadBytes = 1024 * 1024;

struct HttpApiOptions {
  // The bearer token every route but /exposure/ requires; must not be empty.
  std::string token;
  // The one origin that CORS admits.
  std::string cors_origin = "brisel://localhost";
  // The directory /exposure/ serves; empty: every /exposure/ path is 404.
  std::filesystem::path exposure_root;
  // Called for every request read (see `ServerOptions`).
  std::function<void(const Request&)> on_request;
  // How often a waiting event stream writes a comment line, so a client
  // that has gone is noticed.
  std::chrono::milliseconds keepalive{1000};
  // Whether `POST /standin/faults` is served.
  bool test_faults = false;
};

// A misbehaving answer of one route.
struct RouteFault {
  enum class Mode {
    Stall,    // the head (with a content-length), then nothing for `stall`, then close
    Drip,     // `body` with its content-length, one byte every `interval`
    Body,     // `status`, `content_type` and exactly `body`
    Chunked,  // chunked, no content-length: `head`, filler 'x', `tail`, `bytes`
              // in all (0: filler without end, until the client goes)
    Sized,    // the same body (`bytes` in all, 0: `head` and `tail` alone) under a
              // content-length of `length` (the body's own size when not given),
              // which may lie either way; a body shorter than that is
              // followed by nothing for `stall`, then the close
    HangUp,   // the connection closed without a byte of an answer
  };
  std::string method;
  std::string path;  // compared with the request's path (no query), byte for byte
  Mode mode = Mode::Stall;
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string head;
  std::string tail;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> length;
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds stall{60000};
};

// A misbehaving moment of a job's event stream (happens once). The made-up
// events of a flood and the endless line are not in the job's log and carry
// no `id:` line (as a daemon's passing progress ticks would not).
struct EventFault {
  enum class Mode {
    Flood,        // `count` made-up progress events written as fast as the client reads
    EndlessLine,  // "data: " and then 'x' without end (until the client goes, or 1 GiB)
  };
  Mode mode = Mode::Flood;
  std::uint64_t count = 10000;
  // A flood that goes on in the job's streams, the ones open and the ones
  // opened later, until `count` events are written in all (or the faults
  // are cleared): a daemon that keeps flooding whoever listens.
  bool lasting = false;
};

// An artifact: its index row's fields and where its bytes come from.
struct FileSpec {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t seed = 0;
  std::string mime = "application/octet-stream";
  std::string kind = "text";
};

struct AttemptSpec {
  int seq = 0;
  std::string lane;
  std::string model;
  std::uint64_t tokens = 0;
  std::string text;
  std::vector<FileSpec> artifacts;
};

struct JobSpec {
  json row;  // the job list's row: at least `id`, `status`, `kind`
  std::vector<json> events;
  std::vector<AttemptSpec> attempts;
  std::map<std::string, json> lane_output;  // lane id -> the output record
  // Events that join the log when the first event stream of the job opens
  // (a live job moving on while it is watched), so a test sees live events
  // without steering the stand-in.
  std::vector<json> tail;
};

struct LibraryItem {
  std::string id;
  FileSpec file;
  std::string job_id;
  int seq = 0;
  std::string lane;
};

// The bytes of a file made from `seed`, from `offset` on, into `out`.
void fill_file_bytes(std::uint64_t seed, std::uint64_t offset, std::span<char> out);

// A path segment with its %XX escapes decoded; nothing for a bad escape.
std::optional<std::string> percent_decode(std::string_view segment);

class StandinHttpApi {
 public:
  // The state and the handler, without a socket (for tests of the handler
  // and the fuzz target).
  explicit StandinHttpApi(HttpApiOptions options);
  // The same, listening on 127.0.0.1:port.
  static Result<std::unique_ptr<StandinHttpApi>> start(std::uint16_t port, HttpApiOptions options);
  ~StandinHttpApi();
  StandinHttpApi(const StandinHttpApi&) = delete;
  StandinHttpApi& operator=(const StandinHttpApi&) = delete;

  void stop();
  std::uint16_t port() const;
  std::string base_url() const;

  // A few jobs (one running with events and attempts, one done, one queued)
  // and two library files.
  void seed_demo();
  void put_job(JobSpec job);
  // Appends an event to a job's log and hands it to its open streams.
  void append_event(const std::string& job_id, json event);
  void put_library(LibraryItem item);
  void remove_library(const std::string& id);
  // Removes one artifact of an attempt (the file "vanished").
  void remove_artifact(const std::string& job_id, int seq, const std::string& name);
  // Adds an artifact to an attempt, in place of one of the same name (the
  // attempt is made, on lane "chat", when the job has none of that seq);
  // false for an unknown job.
  bool put_artifact(const std::string& job_id, int seq, FileSpec file);
  // Until cleared, POST /v1/jobs answers this status and {"error": text}.
  void refuse_submit(int status, std::string text);
  void clear_refusal();
  std::optional<json> job_row(const std::string& id) const;
  // The bodies of the POST /v1/jobs requests accepted so far.
  std::vector<json> submitted() const;

  std::vector<Request> requests() const;
  void clear_log();

  // The fault switches (see the top of this file).
  void set_route_fault(RouteFault fault);
  void set_event_fault(const std::string& job_id, EventFault fault);
  void clear_faults();

  Response handle(const Request& request);

 private:
  struct Job {
    JobSpec spec;
  };
  Response route(const Request& request);
  Response exposure(std::string_view path) const;
  Response file_reply(const Request& request, const FileSpec& file) const;
  Response event_stream(const Request& request, const std::string& job_id);
  Response fault_reply(const Request& request, const RouteFault& fault);
  Response set_faults(const Request& request);
  void write_event_fault(const EventFault& fault, const Response::Write& write) const;
  // Writes a job's lasting flood, a batch at a time, until it is all
  // written; false when a write fails.
  bool write_lasting_flood(const std::string& job_id, const Response::Write& write);
  bool stopping() const;
  bool authorised(const Request& request, bool query_token) const;
  void add_cors(const Request& request, Response& response) const;
  std::string cors_header_lines(const Request& request) const;
  void mount();

  HttpApiOptions options_;
  Router router_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  std::vector<LibraryItem> library_;
  std::vector<json> submitted_;
  std::optional<std::pair<int, std::string>> refusal_;
  std::vector<RouteFault> route_faults_;
  struct JobFault {
    EventFault fault;
    std::uint64_t generation = 0;
    bool for_next_stream = false;  // no stream was open when it was set
  };
  std::map<std::string, JobFault> event_faults_;
  std::uint64_t fault_generation_ = 0;
  std::map<std::string, int> open_streams_;  // job id -> its open event streams
  std::map<std::string, std::uint64_t> flood_left_;  // job id -> events a lasting flood has yet to write
  std::map<std::string, std::uint64_t> flood_sent_;  // job id -> events it wrote so far
  std::uint64_t next_job_ = 1;
  bool stopping_ = false;
  std::unique_ptr<Server> server_;
};

}  // namespace veltrane::standin
