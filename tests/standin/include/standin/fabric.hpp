#pragma once
// The stand-in for the daemon's lane fabric: its OpenAI-compatible
// `POST /v1/chat/completions` on a TCP port of 127.0.0.1 (0 picks a free
// one; the real fabric's 11435 only inside a network namespace of its own).
//
// What is real: the request is read and logged; a request whose `stream` is
// true gets a text/event-stream reply (chunked), any other a whole JSON
// reply. What is faked: no model runs. The answer is a script: text pieces
// (each one content delta), tool-call fragments and usage counts, by default
// a short fixed greeting. The streamed reply sends, in order, one event per
// text piece, one per tool-call fragment array, one with the usage, then the
// done line ("data: [DONE]" unless changed).
//
// Switches, for the client's hard cases: split writes of n bytes (cutting
// inside UTF-8 characters and line ends alike), CR LF line ends, a pause
// before every write (slow drip), an error status with a body of its own, a
// hold that stops a stream after its first k events until released, and a
// scripted reply that stands in for everything.
//
// Thread-safe; replies are built on connection threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/http.hpp"
#include "standin/server.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::standin {

struct FabricScript {
  std::vector<std::string> pieces = {"Hello", " from", " the", " stand-in", " fabric."};
  // Arrays of tool-call fragments, one streamed event each; a whole reply
  // gets them merged into `message.tool_calls`.
  std::vector<json> tool_fragments;
  std::optional<std::uint64_t> prompt_tokens = 12;
  std::optional<std::uint64_t> completion_tokens = 5;
  // The last line of a stream; "" for none (the body just ends).
  std::string done_line = "data: [DONE]";
  // Events written as they are, each followed by the blank line, instead of
  // the ones built from the script (the done line still follows).
  std::optional<std::vector<std::string>> raw_events;
};

struct FabricSwitches {
  std::size_t split_bytes = 0;  // 0: one write per event
  bool crlf = false;            // CR LF line ends (and blank lines) in the stream
  std::chrono::milliseconds drip{0};  // pause before every write
  // A status outside 2xx answers every request with it and `error_body`.
  int status = 200;
  std::string error_body;
  // Stop a stream after this many events until `release()`; 0: never.
  std::size_t hold_after_events = 0;
};

// The bytes of a stream body for a script (events, done line), before any
// write is cut; pure, for tests and benchmarks.
std::string fabric_stream_text(const FabricScript& script, bool crlf);
// The whole JSON reply for a script.
json fabric_reply(const FabricScript& script, const std::string& model);

class StandinFabric {
 public:
  static Result<std::unique_ptr<StandinFabric>> start(std::uint16_t port = 0);
  ~StandinFabric();
  StandinFabric(const StandinFabric&) = delete;
  StandinFabric& operator=(const StandinFabric&) = delete;

  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}": what VELTRANE_FABRIC holds to reach it.
  std::string base_url() const;

  void set_script(FabricScript script);
  void set_switches(FabricSwitches switches);
  // Until cleared, every request gets this reply instead.
  void script_reply(Response reply);
  void clear_reply();

  // Lets held streams go on, and later streams pass the hold.
  void release();
  // Blocks until `count` streams have been held since the log was cleared
  // (true) or the time passes (false).
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout);

  std::vector<Request> requests() const;
  std::size_t connections() const;
  void clear_log();

 private:
  StandinFabric() = default;
  Response handle(const Request& request);
  void write_stream(const std::string& text, const std::vector<std::size_t>& event_ends,
                    const FabricSwitches& switches, const Response::Write& write);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  FabricScript script_;
  FabricSwitches switches_;
  std::optional<Response> reply_;
  bool released_ = false;
  std::size_t held_ = 0;
  bool stopping_ = false;
  std::unique_ptr<Server> server_;
};

}  // namespace veltrane::standin
