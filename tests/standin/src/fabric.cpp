/*
 * Plays a chat completions endpoint on a local TCP port. A FabricScript sets the reply text
 * pieces, tool call fragments and token counts. A request with stream set to true gets them as
 * server-sent events in a chunked body, and any other request gets one merged JSON reply.
 * FabricSwitches shape the stream: an error status, CRLF line ends, cuts every n bytes, a drip
 * delay, and a hold after a set number of events that lasts until release or stop. One mutex
 * guards the script, switches, hold state and stop flag, and one condition variable wakes both
 * held streams and wait_held.
 */
#include "standin/fabric.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "standin/errors.hpp"
#include "standin/router.hpp"

namespace veltrane::standin {

namespace {

constexpr const char* kChatRoute = "/v1/chat/completions";

struct StreamText {
  std::string text;
  std::vector<std::size_t> event_ends;  // offset after each event's blank line
};

// Renders each event followed by two line ends and records the offset after each one, so
// write_stream can cut or hold at event borders. raw_events replace the built chunks entirely.
// done_line is added in either case when it is not empty.
StreamText build_stream(const FabricScript& script, bool crlf) {
  const std::string eol = crlf ? "\r\n" : "\n";
  StreamText out;
  auto add = [&](const std::string& event) {
    out.text += event;
    out.text += eol;
    out.text += eol;
    out.event_ends.push_back(out.text.size());
  };
  auto data = [&](const json& payload) { add("data: " + dump_json(payload)); };
  auto chunk = [](json delta) {
    return json{{"object", "chat.completion.chunk"},
                {"choices", json::array({json{{"index", 0}, {"delta", std::move(delta)}}})}};
  };
  if (script.raw_events) {
    for (const std::string& event : *script.raw_events) add(event);
  } else {
    for (const std::string& piece : script.pieces) data(chunk(json{{"content", piece}}));
    for (const json& fragments : script.tool_fragments) data(chunk(json{{"tool_calls", fragments}}));
    // Usage goes out as one extra chunk with an empty choices array, and only when at least one
    // count is set.
    if (script.prompt_tokens || script.completion_tokens) {
      json usage = json::object();
      if (script.prompt_tokens) usage["prompt_tokens"] = *script.prompt_tokens;
      if (script.completion_tokens) usage["completion_tokens"] = *script.completion_tokens;
      data(json{{"object", "chat.completion.chunk"}, {"choices", json::array()}, {"usage", usage}});
    }
  }
  if (!script.done_line.empty()) add(script.done_line);
  return out;
}

// The fragments merged the simple way, for a whole reply.
json merged_tool_calls(const std::vector<json>& fragment_arrays) {
  json calls = json::array();
  for (const json& fragments : fragment_arrays) {
    if (!fragments.is_array()) continue;
    for (const json& f : fragments) {
      // A fragment without an index goes to call 0. Missing slots up to the index are filled with
      // empty calls, so a first fragment with index 2 makes three entries.
      const std::size_t index = f.value("index", 0u);
      while (calls.size() <= index) {
        calls.push_back(json{{"id", ""}, {"type", "function"}, {"function", {{"name", ""}, {"arguments", ""}}}});
      }
      json& call = calls[index];
      if (f.contains("id") && f["id"].is_string()) call["id"] = f["id"];
      if (f.contains("function") && f["function"].is_object()) {
        const json& fn = f["function"];
        if (fn.contains("name") && fn["name"].is_string()) {
          // Names and arguments are concatenated in arrival order, so argument pieces "ab" then
          // "cd" give "abcd". An id replaces the earlier one instead.
          call["function"]["name"] = call["function"]["name"].get<std::string>() + fn["name"].get<std::string>();
        }
        if (fn.contains("arguments") && fn["arguments"].is_string()) {
          call["function"]["arguments"] =
              call["function"]["arguments"].get<std::string>() + fn["arguments"].get<std::string>();
        }
      }
    }
  }
  return calls;
}

std::string chunk_frame(std::string_view data) {
  char size[32];
  // Chunked framing is the size in lower-case hex, CRLF, the data, then CRLF, so 300 bytes gives a
  // "12c" size line. An empty piece would read as the last chunk; write_stream never sends one
  // because it skips cuts that do not move forward.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out += data;
  out += "\r\n";
  return out;
}

}  // namespace

std::string fabric_stream_text(const FabricScript& script, bool crlf) { return build_stream(script, crlf).text; }

json fabric_reply(const FabricScript& script, const std::string& model) {
  std::string text;
  for (const std::string& piece : script.pieces) text += piece;
  json message = json{{"role", "assistant"}, {"content", text}};
  // tool_calls appears only when fragments were scripted. finish_reason is stop in every reply.
  if (!script.tool_fragments.empty()) message["tool_calls"] = merged_tool_calls(script.tool_fragments);
  json reply = json{{"id", "chatcmpl-standin"},
                    {"object", "chat.completion"},
                    {"model", model},
                    {"choices", json::array({json{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}};
  if (script.prompt_tokens || script.completion_tokens) {
    json usage = json::object();
    if (script.prompt_tokens) usage["prompt_tokens"] = *script.prompt_tokens;
    if (script.completion_tokens) usage["completion_tokens"] = *script.completion_tokens;
    reply["usage"] = usage;
  }
  return reply;
}

Result<std::unique_ptr<StandinFabric>> StandinFabric::start(std::uint16_t port) {
  std::unique_ptr<StandinFabric> fabric(new StandinFabric());
  StandinFabric* self = fabric.get();
  // The handler holds a raw pointer to the fabric. The destructor calls stop on the server before
  // the members are torn down.
  auto server = Server::start(TcpEndpoint{port}, [self](const Request& r) { return self->handle(r); });
  if (!server) return Err{server.error()};
  fabric->server_ = std::move(*server);
  return fabric;
}

StandinFabric::~StandinFabric() { stop(); }

void StandinFabric::stop() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so a stream between its check and its wait cannot miss the
    // wake-up. Held and dripping streams then return without sending the final chunk.
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
}

std::uint16_t StandinFabric::port() const { return server_->port(); }

std::string StandinFabric::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void StandinFabric::set_script(FabricScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void StandinFabric::set_switches(FabricSwitches switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
  // New switches arm the hold again, so later streams stop at hold_after_events until the next
  // release.
  released_ = false;
}

void StandinFabric::script_reply(Response reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void StandinFabric::clear_reply() {
  std::lock_guard lock(mutex_);
  reply_.reset();
}

void StandinFabric::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

bool StandinFabric::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // held_ counts streams that reached their hold since the last clear_log. release never lowers
  // it, so wait_held(2) still passes after two holds have ended.
  return cv_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

std::vector<Request> StandinFabric::requests() const { return server_->requests(); }
std::size_t StandinFabric::connections() const { return server_->connections(); }
void StandinFabric::clear_log() {
  server_->clear_log();
  std::lock_guard lock(mutex_);
  held_ = 0;
}

Response StandinFabric::handle(const Request& request) {
  // A router is built for each request. The route copies the shared settings under the lock and
  // works on the copies, so a set_script or set_switches call during a reply does not change it.
  Router router;
  router.add("POST", kChatRoute, [this](const Request& r, const PathParams&) -> Response {
    FabricScript script;
    FabricSwitches switches;
    {
      std::lock_guard lock(mutex_);
      // A scripted reply takes priority over everything, including the status switch and the
      // request body.
      if (reply_) return *reply_;
      script = script_;
      switches = switches_;
    }
    if (switches.status < 200 || switches.status > 299) {
      Response out = text_reply(switches.status, switches.error_body);
      // A status outside 200 to 299 returns error_body before the request is read. It goes out as
      // plain text, or labelled as JSON when it parses.
      if (parse_json(switches.error_body)) out.content_type = "application/json";
      return out;
    }
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return error_reply(400, bad_json(body ? "not an object" : body.error()));
    const std::string model = body->value("model", std::string());
    const auto stream = body->find("stream");
    // Only a literal true streams. A missing stream field, false, or "stream": "yes" all get the
    // whole JSON reply.
    if (stream == body->end() || *stream != true) return json_reply(200, fabric_reply(script, model));

    // The rendered text is kept in a shared_ptr so it stays alive inside the stream callback after
    // this handler returns.
    auto text = std::make_shared<StreamText>(build_stream(script, switches.crlf));
    Response out;
    out.stream = [this, text, switches](const Response::Write& write) {
      write_stream(text->text, text->event_ends, switches, write);
    };
    return out;
  });
  return router.handle(request);
}

void StandinFabric::write_stream(const std::string& text, const std::vector<std::size_t>& event_ends,
                                 const FabricSwitches& switches, const Response::Write& write) {
  // The head is written by hand with chunked encoding, so every body byte after it must pass
  // through chunk_frame.
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
      "transfer-encoding: chunked\r\nconnection: close\r\n\r\n";
  if (!write(head)) return;

  // Where the pieces end: every n bytes, or after every event.
  std::vector<std::size_t> cuts;
  if (switches.split_bytes > 0) {
    // With split_bytes 10 and 25 bytes of text, the cuts are 10, 20 and 25, wherever the events
    // end.
    for (std::size_t at = switches.split_bytes; at < text.size(); at += switches.split_bytes) cuts.push_back(at);
    cuts.push_back(text.size());
  } else {
    cuts = event_ends;
    // With no events the only cut is the text size. A size of 0 is skipped in the loop, so only
    // the terminator is sent.
    if (cuts.empty() || cuts.back() != text.size()) cuts.push_back(text.size());
  }
  // hold_after_events 2 holds before the first piece that starts at or after the end of event 2. A
  // value of 0, or one above the event count, gives npos, which means no hold.
  const std::size_t hold_at = switches.hold_after_events > 0 && switches.hold_after_events <= event_ends.size()
                                  ? event_ends[switches.hold_after_events - 1]
                                  : std::string::npos;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    if (cut <= at) continue;
    {
      std::unique_lock lock(mutex_);
      // A stream counts itself held once, wakes wait_held, then sleeps until release or stop.
      // released_ stays set afterwards, so later streams pass until set_switches clears it.
      if (at >= hold_at && !released_) {
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_ || stopping_; });
      }
      // The drip delay comes before every piece and ends early only on stop.
      if (switches.drip.count() > 0) cv_.wait_for(lock, switches.drip, [&] { return stopping_; });
      if (stopping_) return;
    }
    if (!write(chunk_frame(std::string_view(text).substr(at, cut - at)))) return;
    at = cut;
  }
  // The zero-size terminating chunk goes out only when every piece was written and no stop came.
  write("0\r\n\r\n");
}

}  // namespace veltrane::standin
