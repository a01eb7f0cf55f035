#include "local_runtime/chat.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <brisel/args.hpp>
#include "curl_share.hpp"
#include "local_runtime/messages.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::local_runtime {

namespace {

constexpr const char* kDefaultFabric = "http://127.0.0.1:11435";
constexpr const char* kChatRoute = "/v1/chat/completions";
constexpr long kConnectTimeoutMs = 5000;
// Hosts that are never reached through a proxy: a proxy elsewhere cannot
// reach this machine's loopback fabric, and the conversation has no reason
// to leave the machine.
constexpr const char* kLoopbackHosts = "localhost,127.0.0.1,::1";

// ----- The limits in force -----

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
ChatLimits& limits_slot() {
  static ChatLimits limits;
  return limits;
}

// ----- The running streams -----

struct StreamEntry {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;        // guards `multi`
  CURLM* multi = nullptr;  // to wake a stream whose fabric is silent

  void wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
};

struct StreamCancels {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<StreamEntry>> entries;
};

StreamCancels& stream_cancels() {
  static StreamCancels* cancels = new StreamCancels();  // never torn down
  return *cancels;
}

// Holds the stream's entry from its start until it settles; the entry is
// removed only while it is still this stream's own: a second stream under
// the same id has taken the id over, and its entry (and its cancel) must
// outlive the first stream.
class StreamRegistration {
 public:
  explicit StreamRegistration(std::string id) : id_(std::move(id)), entry_(std::make_shared<StreamEntry>()) {
    auto& cancels = stream_cancels();
    std::lock_guard lock(cancels.mutex);
    cancels.entries[id_] = entry_;
  }
  ~StreamRegistration() {
    auto& cancels = stream_cancels();
    std::lock_guard lock(cancels.mutex);
    const auto it = cancels.entries.find(id_);
    if (it != cancels.entries.end() && it->second == entry_) cancels.entries.erase(it);
  }
  StreamRegistration(const StreamRegistration&) = delete;
  StreamRegistration& operator=(const StreamRegistration&) = delete;

  StreamEntry& entry() { return *entry_; }

 private:
  std::string id_;
  std::shared_ptr<StreamEntry> entry_;
};

// ----- One request -----

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// What the body callback does with the bytes it is given.
struct Transfer {
  enum class Mode { Buffered, Stream };
  Mode mode = Mode::Buffered;
  CURL* easy = nullptr;
  long status = 0;             // known from the first body bytes on
  std::string body;            // a buffered reply, or the body of a refused stream
  std::size_t body_limit = 0;  // how much of it may be kept
  bool body_cut = false;       // it passed the limit; reading stopped there
  ChatStreamParser* parser = nullptr;
  const ChatStreamParser::DeltaSink* on_delta = nullptr;
  StreamEntry* entry = nullptr;
  std::optional<std::string> failure;  // why the callback stopped the stream
  bool done = false;                   // "[DONE]" read
};

std::size_t keep_body(Transfer& t, const char* data, std::size_t len) {
  if (t.body.size() + len > t.body_limit) {
    t.body.append(data, t.body_limit - t.body.size());
    t.body_cut = true;
    return 0;  // stops the transfer
  }
  t.body.append(data, len);
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  try {
    if (t.status == 0) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.mode == Transfer::Mode::Buffered || !is_success(t.status)) return keep_body(t, data, len);
    // A chunk of a stream: look at the cancel flag before using it.
    if (t.entry->cancelled.load(std::memory_order_acquire)) {
      t.failure = stream_cancelled_error();
      return 0;
    }
    auto fed = t.parser->feed(std::string_view(data, len), *t.on_delta);
    if (!fed) {
      t.failure = fabric_stream_error(fed.error());
      return 0;
    }
    if (*fed == ChatStreamParser::State::Done) {
      t.done = true;  // the rest of the body is not read
      return 0;
    }
    return len;
  } catch (const std::exception& e) {
    t.failure = fabric_stream_error(e.what());
    return 0;
  }
}

std::string no_proxy_list() {
  std::string out = kLoopbackHosts;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      out += ',';
      out += value;
      break;
    }
  }
  return out;
}

struct Finished {
  CURLcode result = CURLE_OK;
  long status = 0;  // 0: no reply came
  std::string client_text;
};

// Sends the body and runs the transfer to its end (or until the callback or
// a cancel stops it).
Finished perform(Transfer& t, const std::string& body) {
  Finished out;
  CURLSH* share = runtime::curl_share();  // first: libcurl's global set-up runs here
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const char* line : {"content-type: application/json", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (!next) break;
    (void)headers.release();
    headers.reset(next);
  }
  if (!easy || !multi || !headers) {
    out.result = CURLE_OUT_OF_MEMORY;
    out.client_text = curl_easy_strerror(out.result);
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = fabric_chat_url();
  const std::string no_proxy = no_proxy_list();
  CURL* h = easy.get();
  t.easy = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  curl_multi_add_handle(multi.get(), h);
  if (t.entry) {
    std::lock_guard lock(t.entry->mutex);
    t.entry->multi = multi.get();
  }
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      out.result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        out.result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // A cancel while the fabric is silent ends the stream now, not at the
    // next chunk, which may never come.
    if (t.entry && !t.failure && t.entry->cancelled.load(std::memory_order_acquire)) {
      t.failure = stream_cancelled_error();
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  if (t.entry) {
    std::lock_guard lock(t.entry->mutex);
    t.entry->multi = nullptr;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_multi_remove_handle(multi.get(), h);
  out.client_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(out.result));
  return out;
}

}  // namespace

std::string fabric_base() {
  const char* value = std::getenv("VELTRANE_FABRIC");
  return value ? std::string(value) : std::string(kDefaultFabric);
}

std::string fabric_chat_url() { return fabric_base() + kChatRoute; }

void prepare_chat_http() { runtime::curl_share(); }

ChatLimits chat_limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

void set_chat_limits(const ChatLimits& limits) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = limits;
}

namespace {

std::string request_body(const ChatRequest& r, bool stream) {
  return dump_json(openai_body(r.model, r.messages, r.temperature, r.max_tokens, r.tools, r.tool_choice, stream));
}

}  // namespace

Result<ChatResult> chat(const ChatRequest& request) {
  const ChatLimits limits = chat_limits();
  Transfer t;
  t.mode = Transfer::Mode::Buffered;
  t.body_limit = limits.max_reply_bytes;
  const Finished f = perform(t, request_body(request, false));
  if (f.status == 0) return Err{fabric_unreachable_error(f.client_text)};
  if (t.body_cut) return Err{fabric_bad_json_error(larger_than_limit_text("reply", limits.max_reply_bytes))};
  if (f.result != CURLE_OK) return Err{fabric_bad_json_error(f.client_text)};
  return buffered_chat_result(f.status, t.body);
}

Result<ChatResult> chat_stream(const std::string& stream_id, const ChatRequest& request,
                               const ChatStreamParser::DeltaSink& on_delta) {
  const ChatLimits limits = chat_limits();
  StreamRegistration registration(stream_id);
  ChatStreamParser parser(limits);
  // A failed send to the page is passed over: the stream goes on.
  const ChatStreamParser::DeltaSink deliver = [&on_delta](const std::string& piece) {
    if (!on_delta) return;
    try {
      on_delta(piece);
    } catch (...) {
    }
  };
  Transfer t;
  t.mode = Transfer::Mode::Stream;
  t.body_limit = limits.max_error_body_bytes;
  t.parser = &parser;
  t.on_delta = &deliver;
  t.entry = &registration.entry();
  const Finished f = perform(t, request_body(request, true));

  if (f.status == 0) {
    if (t.failure) return Err{*t.failure};  // cancelled before any reply
    return Err{fabric_unreachable_error(f.client_text)};
  }
  if (!is_success(f.status)) {
    // The body as text; empty when it could not be read. A long one is cut
    // at the limit and kept.
    const bool readable = f.result == CURLE_OK || t.body_cut;
    const std::string text = readable ? utf8::lossy(t.body) : std::string();
    return Err{fabric_http_body_error(status_with_reason(f.status), text)};
  }
  if (t.done) return parser.result();
  if (t.failure) return Err{*t.failure};
  if (f.result != CURLE_OK) {
    if (registration.entry().cancelled.load(std::memory_order_acquire)) return Err{stream_cancelled_error()};
    return Err{fabric_stream_error(f.client_text)};
  }
  return parser.result();  // the body ended
}

bool chat_cancel(const std::string& stream_id) {
  auto& cancels = stream_cancels();
  std::lock_guard lock(cancels.mutex);
  const auto it = cancels.entries.find(stream_id);
  if (it == cancels.entries.end()) return false;
  it->second->cancelled.store(true, std::memory_order_release);
  it->second->wake();
  return true;
}

// ----- Command bodies -----

namespace {

// The twelve arguments of a chat, in the order the page's call is checked.
ChatRequest read_chat_request(brisel::ArgReader& r) {
  ChatRequest out;
  r.opt_u16("port");
  out.model = r.string("model");
  out.messages = to_sorted(r.any("messages"));
  out.temperature = r.opt_number("temperature");
  out.max_tokens = r.opt_u64("maxTokens");
  if (auto tools = r.opt_any("tools")) out.tools = to_sorted(*tools);
  if (auto choice = r.opt_any("toolChoice")) out.tool_choice = to_sorted(*choice);
  r.opt_string("ggufPath");
  r.opt_u64("numCtx");
  r.opt_string("keepAlive");
  r.opt_i64("numGpu");
  r.opt_boolean("useMmap");
  return out;
}

runtime::Answer chat_answer(Result<ChatResult> result) {
  if (!result) return Err{std::move(result.error())};
  return to_json(*result);
}

}  // namespace

runtime::Answer local_runtime_chat(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const ChatRequest request = read_chat_request(r);
  if (!r.ok()) return Err{r.error()};
  return chat_answer(chat(request));
}

runtime::Answer local_runtime_chat_stream(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string stream_id = r.string("streamId");
  const std::shared_ptr<brisel::Channel> on_delta = r.channel("onDelta");
  const ChatRequest request = read_chat_request(r);
  if (!r.ok()) return Err{r.error()};
  return chat_answer(chat_stream(stream_id, request, [&on_delta](const std::string& piece) {
    on_delta->send(brisel::json(piece));  // false when the page is gone: passed over
  }));
}

runtime::Answer local_runtime_chat_cancel(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string stream_id = r.string("streamId");
  if (!r.ok()) return Err{r.error()};
  return ordered_json(chat_cancel(stream_id));
}

}  // namespace veltrane::local_runtime
