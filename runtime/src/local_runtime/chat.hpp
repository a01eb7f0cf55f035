#pragma once
// Local chat against the daemon's lane fabric, its OpenAI-compatible
// endpoint: the buffered chat, the streamed chat with its cancel, and the
// three command bodies.
//
// Address: the base is VELTRANE_FABRIC when set (unchanged, a trailing "/"
// kept), else "http://127.0.0.1:11435"; read on every call. The request is a
// POST of the JSON body to the base followed by "/v1/chat/completions".
//
// Transport: one process-wide HTTP client (libcurl, sharing its connections
// between calls; a 5-second connect time-out, no time-out on the request as
// a whole or between chunks). Only http and https; a loopback fabric is
// never reached through a proxy of the environment.
//
// Streams: each running stream holds an entry in a process-wide table under
// its stream id, from its start until it settles. A cancel sets the entry's
// flag; the stream then ends with "stream_cancelled" as soon as it looks:
// when the next chunk arrives, or at once while the fabric is silent. A
// second stream under a running id takes the id over; when the first one
// settles it leaves the second one's entry in place.
//
// Thread contract: every function may be called from any thread, any
// number at once; the chat functions block until the fabric's reply is over.
#include <functional>
#include <optional>
#include <string>

#include "commands/call.hpp"
#include "local_runtime/chat_result.hpp"
#include "local_runtime/chat_stream.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// What the page asks of the model. The page's `port`, `ggufPath`, `numCtx`,
// `keepAlive`, `numGpu` and `useMmap` are checked and then play no part.
struct ChatRequest {
  std::string model;
  json messages;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<json> tools;
  std::optional<json> tool_choice;
};

// "http://127.0.0.1:11435" or VELTRANE_FABRIC, and the chat route under it.
std::string fabric_base();
std::string fabric_chat_url();

// Creates the one HTTP client now, on the calling thread, instead of at the
// first chat. libcurl's one-time set-up (OpenSSL's with it) then runs on that
// thread: tests call this on their main thread, so no pool worker holds
// per-thread state of it when the process ends.
void prepare_chat_http();

// The limits in force (tests lower them).
ChatLimits chat_limits();
void set_chat_limits(const ChatLimits& limits);

// The buffered chat: one request with `stream` false, the whole reply read.
Result<ChatResult> chat(const ChatRequest& request);

// The streamed chat: `on_delta` gets every piece of answer text as soon as
// it is parsed (on the calling thread); a throw from it is ignored.
Result<ChatResult> chat_stream(const std::string& stream_id, const ChatRequest& request,
                               const ChatStreamParser::DeltaSink& on_delta);

// Sets the cancel flag of the running stream with that id: true when there
// was one.
bool chat_cancel(const std::string& stream_id);

// ---- Command bodies ----

runtime::Answer local_runtime_chat(runtime::Call& c);
runtime::Answer local_runtime_chat_stream(runtime::Call& c);
runtime::Answer local_runtime_chat_cancel(runtime::Call& c);

}  // namespace veltrane::local_runtime
