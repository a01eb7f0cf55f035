#include "veltrane/mcp/http_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/mcp/limits.hpp"
#include "veltrane/mcp/rpc.hpp"
#include "veltrane/mcp/sse_parser.hpp"

namespace veltrane::mcp {
namespace {

// ---- The transport's texts -------------------------------------------------

std::string timeout_text(std::uint64_t ms) {
  return "mcp_timeout: no HTTP reply within " + std::to_string(ms) + " ms";
}
std::string http_failed(std::string_view error) { return "mcp_http_failed:" + std::string(error); }
std::string not_streamable_http(long status) {
  return "mcp_http_" + std::to_string(status) +
         ": the server did not accept a Streamable HTTP POST \u2014 it likely speaks the "
         "deprecated 2024-11-05 HTTP+SSE transport. Bridge it via a stdio adapter (e.g. `npx "
         "mcp-remote <url>`) or use a Streamable HTTP endpoint.";
}
std::string http_status(long status, std::string_view body) {
  return "mcp_http_" + std::to_string(status) + ": " + std::string(body);
}
std::string body_failed(std::string_view error) { return "mcp_http_body:" + std::string(error); }
std::string bad_json(std::string_view error) { return "mcp_http_bad_json:" + std::string(error); }
std::string unexpected_content_type(std::string_view content_type) {
  return "mcp_http_unexpected_content_type:" + std::string(content_type);
}
std::string stream_failed(std::string_view error) {
  return "mcp_http_stream:" + std::string(error);
}
std::string body_too_large() { return body_failed("reply larger than " + message_limit_text()); }
std::string event_too_large() { return stream_failed("event larger than " + message_limit_text()); }
constexpr std::string_view kStreamEnded =
    "mcp_http_stream_ended: SSE stream closed before the response arrived";
std::string invalid_header(std::string_view name) {
  return http_failed("invalid value for header " + std::string(name));
}

// ---- Small helpers ----------------------------------------------------------

// The characters of a non-2xx body that go into its error text; the rest of
// the body is not read.
constexpr std::size_t kErrorBodyChars = 300;
// Idle handles kept for reuse (each keeps its connections open).
constexpr std::size_t kIdleHandles = 16;
// Time-outs above this are treated as this (about 100 years).
constexpr std::uint64_t kLongestTimeoutMs = 3'153'600'000'000ULL;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Visible ASCII or tab, the bytes a header value may be read as text with.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Bytes that may be sent in a header value: no control characters but tab.
bool is_sendable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool append_header(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// The value of the "charset" parameter of a content type, lower case, or
// empty.
std::string charset_of(std::string_view content_type) {
  const std::string lower = text::ascii_lower(content_type);
  std::string_view rest(lower);
  while (true) {
    const std::size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return {};
    rest.remove_prefix(semi + 1);
    std::string_view param = rest.substr(0, rest.find(';'));
    param = trim_ows(param);
    if (!text::starts_with(param, "charset=")) continue;
    std::string_view value = trim_ows(param.substr(8));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
}

// Labels that web browsers read as windows-1252.
bool is_windows_1252_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "ansi_x3.4-1968", "ascii",      "cp1252",     "cp819",           "csisolatin1",
      "ibm819",         "iso-8859-1", "iso-ir-100", "iso8859-1",       "iso88591",
      "iso_8859-1",     "l1",         "latin1",     "iso_8859-1:1987", "us-ascii",
      "windows-1252",   "x-cp1252"};
  return std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels);
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F; 0 marks the five unassigned bytes, which map to C1 controls.
  static constexpr char32_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) cp = kHigh[b - 0x80];
    utf8::append(out, cp);
  }
  return out;
}

std::string_view without_bom(std::string_view text) {
  if (text::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The first `count` characters of a valid UTF-8 text; nothing when it is
// shorter.
std::optional<std::string> first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < count; ++chars) {
    if (pos >= text.size()) return std::nullopt;
    (void)utf8::next_code_point(text, pos);
  }
  return std::string(text.substr(0, pos));
}

// A non-2xx body as text, decoded as it arrives with the charset of its
// content type (UTF-8 when none or an unknown one is named), a leading byte
// order mark dropped.
class ErrorBody {
 public:
  explicit ErrorBody(std::string_view content_type)
      : windows_1252_(is_windows_1252_label(charset_of(content_type))) {}

  // Adds bytes; answers the body's first 300 characters once there are as
  // many.
  std::optional<std::string> add(std::string_view bytes) {
    text_ += windows_1252_ ? decode_windows_1252(bytes) : decoder_.feed(bytes);
    return first_chars(without_bom(text_), kErrorBodyChars);
  }

  // The body ended: its first 300 characters, or all of it when shorter.
  std::string finish() {
    if (!windows_1252_) text_ += decoder_.finish();
    const std::string_view text = without_bom(text_);
    return first_chars(text, kErrorBodyChars).value_or(std::string(text));
  }

 private:
  bool windows_1252_;
  utf8::StreamDecoder decoder_;
  std::string text_;
};

// ---- One exchange -------------------------------------------------------------

class Exchange {
 public:
  Exchange(std::optional<std::int64_t> request_id, CURL* handle)
      : request_id_(request_id), handle_(handle) {}

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->header_line({data, size * count}) ? size * count : 0;
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->body_bytes({data, size * count}) ? size * count : 0;
  }

  // What the exchange came to once curl has returned `rc`.
  Result<HttpReply> finish(CURLcode rc, const char* curl_error, bool timed_out,
                           std::uint64_t timeout_ms) {
    if (outcome_) return std::move(*outcome_);
    if (timed_out) return Err{timeout_text(timeout_ms)};
    const std::string error =
        curl_error[0] != '\0' ? std::string(curl_error) : std::string(curl_easy_strerror(rc));
    switch (phase_) {
      case Phase::Head:
        return Err{http_failed(rc == CURLE_OK ? std::string("no response head") : error)};
      case Phase::Json: {
        if (rc != CURLE_OK) return Err{body_failed(error)};
        auto parsed = parse_json(body_);
        std::string().swap(body_);  // the text goes before the value is handed on
        if (!parsed) return Err{bad_json(parsed.error())};
        return HttpReply{std::move(*parsed), std::move(session_id_)};
      }
      case Phase::ErrorBody:
        // A body that cannot be read counts as empty.
        return Err{http_status(status_, rc == CURLE_OK ? error_body_->finish() : std::string())};
      case Phase::Stream:
        if (rc != CURLE_OK) return Err{stream_failed(error)};
        return Err{std::string(kStreamEnded)};
    }
    return Err{http_failed(error)};
  }

  bool head_done() const { return phase_ != Phase::Head; }

 private:
  enum class Phase { Head, Json, Stream, ErrorBody };

  bool header_line(std::string_view line) {
    if (phase_ != Phase::Head) return true;  // trailers
    if (text::starts_with(line, "HTTP/")) {
      // A new response head (after an interim 1xx one): forget the last.
      session_id_.reset();
      content_type_.clear();
      return true;
    }
    if (line == "\r\n" || line == "\n") return end_of_head();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string name = text::ascii_lower(trim_ows(line.substr(0, colon)));
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (name == "mcp-session-id" && !seen_session_header_) {
      seen_session_header_ = true;
      if (is_visible_ascii(value)) session_id_ = std::string(value);
    } else if (name == "content-type" && !seen_content_type_) {
      seen_content_type_ = true;
      if (is_visible_ascii(value)) content_type_ = std::string(value);
    }
    return true;
  }

  // Decides what to do with the body; false stops the transfer.
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
      seen_session_header_ = false;
      seen_content_type_ = false;
      return true;  // interim response; the real head follows
    }
    status_ = status;
    if (status == 404 || status == 405) return stop(Err{not_streamable_http(status)});
    if (status > 299) {
      phase_ = Phase::ErrorBody;
      error_body_.emplace(content_type_);
      return true;
    }
    if (!request_id_) return stop(HttpReply{json(nullptr), std::move(session_id_)});
    const std::string type = text::ascii_lower(content_type_);
    if (text::contains(type, "application/json")) {
      phase_ = Phase::Json;
      // A body of announced length is held in one piece of that size, not
      // grown by doubling.
      curl_off_t length = -1;
      if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0) {
        if (static_cast<std::uint64_t>(length) > message_limit()) return stop(Err{body_too_large()});
        body_.reserve(static_cast<std::size_t>(length));
      }
      return true;
    }
    if (text::contains(type, "text/event-stream")) {
      phase_ = Phase::Stream;
      return true;
    }
    return stop(Err{unexpected_content_type(type)});
  }

  bool body_bytes(std::string_view bytes) {
    switch (phase_) {
      case Phase::Json:
        if (bytes.size() > message_limit() - body_.size()) {
          std::string().swap(body_);
          return stop(Err{body_too_large()});
        }
        body_.append(bytes);
        return true;
      case Phase::ErrorBody:
        if (auto text = error_body_->add(bytes)) return stop(Err{http_status(status_, *text)});
        return true;
      case Phase::Stream:
        for (SseEvent& event : parser_.push(decoder_.feed(bytes))) {
          if (is_reply(event)) return false;  // the rest of the stream is dropped
        }
        if (parser_.overflowed()) return stop(Err{event_too_large()});
        return true;
      case Phase::Head:
        break;
    }
    return false;
  }

  bool is_reply(SseEvent& event) {
    if (event.event != "message") return false;
    auto message = parse_json(event.data);
    if (!message) return false;
    if (integer_id(*message) != request_id_) return false;
    if (!message->contains("result") && !message->contains("error")) return false;
    outcome_ = HttpReply{std::move(*message), session_id_};
    return true;
  }

  bool stop(Result<HttpReply> outcome) {
    outcome_ = std::move(outcome);
    return false;
  }

  std::optional<std::int64_t> request_id_;
  CURL* handle_;
  Phase phase_ = Phase::Head;
  long status_ = 0;
  bool seen_session_header_ = false;
  bool seen_content_type_ = false;
  std::optional<std::string> session_id_;
  std::string content_type_;
  std::string body_;
  std::optional<ErrorBody> error_body_;
  utf8::StreamDecoder decoder_;
  SseParser parser_;
  std::optional<Result<HttpReply>> outcome_;
};

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

// ---- The shared client ----------------------------------------------------------

class HttpClient::Impl {
 public:
  Impl() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // A handle set to the client's defaults, taken from the idle ones when
  // there is one (it keeps its open connections), else a new one.
  CurlHandle acquire() {
    CurlHandle handle;
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        handle = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!handle) {
      handle.reset(curl_easy_init());
      if (!handle) return handle;
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    return handle;
  }

  // Takes a handle back; its settings (which point into the finished
  // exchange) are cleared, its connections kept.
  void release(CurlHandle handle) {
    curl_easy_reset(handle.get());
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleHandles) idle_.push_back(std::move(handle));
  }

 private:
  std::mutex mu_;
  std::vector<CurlHandle> idle_;
};

namespace {

// Hands a handle back to the pool however the exchange ends.
class Lease {
 public:
  Lease(HttpClient::Impl& pool, CurlHandle handle) : pool_(pool), handle_(std::move(handle)) {}
  ~Lease() {
    if (handle_) pool_.release(std::move(handle_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return handle_.get(); }

 private:
  HttpClient::Impl& pool_;
  CurlHandle handle_;
};

}  // namespace

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
  static HttpClient* client = new HttpClient();  // never destroyed, see the header
  return *client;
}

Result<HttpReply> HttpClient::rpc(std::string_view url,
                                  const std::optional<std::string>& session_id,
                                  std::string_view protocol_version, const json& body,
                                  std::uint64_t timeout_ms) {
  const std::optional<std::int64_t> request_id = integer_id(body);
  const std::string payload = dump_json(body);

  if (session_id && !is_sendable_header_value(*session_id)) {
    return Err{invalid_header("mcp-session-id")};
  }
  if (!is_sendable_header_value(protocol_version)) {
    return Err{invalid_header("mcp-protocol-version")};
  }
  if (timeout_ms == 0) return Err{timeout_text(timeout_ms)};

  Slist headers;
  bool built = append_header(headers, "content-type: application/json") &&
               append_header(headers, "accept: application/json, text/event-stream") &&
               append_header(headers, "Expect:");
  if (built && session_id) {
    // curl drops a header written "name:" with nothing after it; "name;" sends it empty.
    built = append_header(headers, session_id->empty() ? std::string("mcp-session-id;")
                                                       : "mcp-session-id: " + *session_id);
  }
  if (built && !protocol_version.empty()) {
    built = append_header(headers, "mcp-protocol-version: " + std::string(protocol_version));
  }
  if (!built) return Err{http_failed("out of memory")};

  CurlHandle fresh = impl_->acquire();
  if (!fresh) return Err{http_failed("could not create an HTTP handle")};
  Lease handle(*impl_, std::move(fresh));
  CURL* h = handle.get();

  const std::string url_text(url);
  char error[CURL_ERROR_SIZE] = {};
  Exchange exchange(request_id, h);
  const std::uint64_t limit = std::min(timeout_ms, kLongestTimeoutMs);
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  // curl reports the exchange's own limit and the connect limit alike; the
  // connect limit is a failure to connect, not the exchange running out.
  bool timed_out = false;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connect_us = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
    const bool connected = connect_us > 0 || exchange.head_done();
    timed_out = connected || limit <= static_cast<std::uint64_t>(kConnectTimeout.count()) ||
                static_cast<std::uint64_t>(elapsed.count()) >= limit;
  }
  return exchange.finish(rc, error, timed_out, timeout_ms);
}

void HttpClient::delete_session(std::string_view url, std::string_view session_id) {
  if (!is_sendable_header_value(session_id)) return;
  Slist headers;
  if (!append_header(headers, session_id.empty() ? std::string("mcp-session-id;")
                                                 : "mcp-session-id: " + std::string(session_id))) {
    return;
  }
  CurlHandle fresh = impl_->acquire();
  if (!fresh) return;
  Lease handle(*impl_, std::move(fresh));
  CURL* h = handle.get();
  const std::string url_text(url);
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kDeleteTimeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
  (void)curl_easy_perform(h);
}

Result<HttpReply> http_rpc(std::string_view url, const std::optional<std::string>& session_id,
                           std::string_view protocol_version, const json& body,
                           std::uint64_t timeout_ms) {
  return HttpClient::shared().rpc(url, session_id, protocol_version, body, timeout_ms);
}

void http_delete_session(std::string_view url, std::string_view session_id) {
  HttpClient::shared().delete_session(url, session_id);
}

}  // namespace veltrane::mcp
