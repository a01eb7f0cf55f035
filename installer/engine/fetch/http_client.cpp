#include "veltrane/installer/fetch/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "veltrane/common/curl_global.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::installer::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 512L * 1024;  // fewer, larger body chunks

// A transfer handle with the multi handle it runs in. The multi handle
// holds the open connection between requests, and lets another thread wake
// a request that waits for the network (Client::wake).
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  CURL* get() const { return easy; }
};
using Handle = std::unique_ptr<Transfer>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Why a redirect to `location` is not followed. The address came from the
// server: only its scheme is named, and only when it is one (letters, digits,
// "+", "-", "." after a letter, at most 32 of them).
std::string refused_redirect(std::string_view location) {
  const auto colon = location.find(':');
  std::string_view scheme = colon == std::string_view::npos ? std::string_view() : location.substr(0, colon);
  bool is_scheme = !scheme.empty() && scheme.size() <= 32 &&
                   std::isalpha(static_cast<unsigned char>(scheme.front()));
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') is_scheme = false;
  }
  const std::string what = is_scheme ? "a " + text::ascii_lower(scheme) + ": address" : "an address that does not parse";
  return "refused a redirect to " + what + " (only http and https addresses are followed)";
}

// "scheme://host:port" of a URL, the key of the idle-handle pool; empty when
// the URL does not parse (the request then fails on its own).
std::string origin_of(const char* url) {
  if (url == nullptr) return {};
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return {};
  std::string out;
  for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    out += value;
    out += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
    curl_free(value);
  }
  return out;
}

long status_of_line(std::string_view line) {
  // "HTTP/1.1 206 Partial Content", "HTTP/2 200"
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  long status = 0;
  for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    status = status * 10 + (line[i] - '0');
    if (status > 999) return 0;
  }
  return status;
}

// The state of one request, reached from libcurl's callbacks.
struct Exchange {
  BodySink* sink = nullptr;
  const std::function<bool()>* abort_when = nullptr;
  std::chrono::milliseconds stall{0};

  ResponseHead current;  // the answer whose headers are arriving
  // The Location of the last redirect seen, which the library follows (or
  // refuses to follow).
  std::optional<std::string> redirect;
  bool head_delivered = false;
  bool stopped = false;  // the sink said Stop
  bool aborted = false;  // abort_when said so
  bool stalled = false;  // no data for `stall`
  Clock::time_point last_activity = Clock::now();
  char error[CURL_ERROR_SIZE] = {};

  // Hands the final head to the sink once. False when the sink stops.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    if (sink == nullptr) return true;
    if (sink->on_head(current) == BodySink::Next::Stop) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  x.last_activity = Clock::now();
  if (x.head_delivered) return n;  // trailers
  const std::string_view line(data, n);
  if (text::starts_with(line, "HTTP/")) {
    x.current = ResponseHead{};
    x.current.status = status_of_line(trim_blanks(line));
    return n;
  }
  const std::string_view content = trim_blanks(line);
  if (content.empty()) {
    // End of one answer's headers. Interim answers (1xx) and redirects that
    // will be followed are not the answer.
    const long status = x.current.status;
    if (status >= 100 && status < 200) return n;
    if (status >= 300 && status < 400) {
      if (auto location = x.current.header("Location")) {
        x.redirect = std::move(location);
        return n;
      }
    }
    return x.deliver_head() ? n : 0;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return n;
  x.current.headers.emplace_back(std::string(trim_blanks(content.substr(0, colon))),
                                 std::string(trim_blanks(content.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  x.last_activity = Clock::now();
  if (!x.deliver_head()) return 0;
  if (x.sink == nullptr || n == 0) return n;
  if (x.sink->on_data(data, n) == BodySink::Next::Stop) {
    x.stopped = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (x.abort_when != nullptr && *x.abort_when && (*x.abort_when)()) {
    x.aborted = true;
    return 1;
  }
  if (x.stall.count() > 0 && Clock::now() - x.last_activity > x.stall) {
    x.stalled = true;
    return 1;
  }
  return 0;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {
    if (const char* v = std::getenv("SSL_CERT_FILE"); v != nullptr && *v != '\0') ca_file_ = v;
    if (const char* v = std::getenv("SSL_CERT_DIR"); v != nullptr && *v != '\0') ca_dir_ = v;
  }

  Result<Response> get(const std::string& url, std::chrono::milliseconds timeout,
                       std::size_t max_body) const override {
    struct Collect final : BodySink {
      explicit Collect(std::size_t limit) : max_body(limit) {}
      std::size_t max_body;
      Response response;
      bool too_large = false;
      Next on_head(const ResponseHead& head) override {
        response.status = head.status;
        if (const auto length = head.body_length(); length && *length > max_body) {
          too_large = true;
          return Next::Stop;
        }
        return Next::Continue;
      }
      Next on_data(const char* data, std::size_t size) override {
        if (size > max_body - response.body.size()) {
          too_large = true;
          return Next::Stop;
        }
        response.body.append(data, size);
        return Next::Continue;
      }
    } collect(max_body);
    StreamRequest request;
    request.url = url;
    request.timeout = timeout;
    auto end = stream(request, collect);
    if (collect.too_large) {
      return Err{"the answer is larger than " + std::to_string(max_body) + " bytes"};
    }
    if (!end) return Err{end.error().message};
    return std::move(collect.response);
  }

  Result<ResponseHead> head(const std::string& url,
                            std::chrono::milliseconds timeout) const override {
    return head_cancellable(url, timeout, {});
  }

  Result<ResponseHead> head_cancellable(const std::string& url, std::chrono::milliseconds timeout,
                                        const std::function<bool()>& abort_when) const override {
    Exchange x;
    // Polled like a GET's: a stop or a close cuts a HEAD short too, also
    // while the server has not answered at all.
    x.abort_when = &abort_when;
    StreamRequest request;
    request.url = url;
    request.timeout = timeout;
    auto h = acquire(url);
    if (!h) return Err{std::string("cannot create a transfer handle")};
    configure(h->get(), request, x);
    curl_easy_setopt(h->get(), CURLOPT_NOBODY, 1L);
    const CURLcode rc = perform(*h, x);
    if (x.aborted) {
      release(std::move(h));
      return Err{std::string("cancelled")};
    }
    if (rc != CURLE_OK) {
      std::string message = failure_text(rc, x);
      release(std::move(h));
      return Err{std::move(message)};
    }
    if (x.current.status == 0) {
      long status = 0;
      curl_easy_getinfo(h->get(), CURLINFO_RESPONSE_CODE, &status);
      x.current.status = status;
    }
    release(std::move(h));
    return std::move(x.current);
  }

  Result<StreamEnd, StreamError> stream(const StreamRequest& request,
                                        BodySink& sink) const override {
    Exchange x;
    x.sink = &sink;
    x.abort_when = &request.abort_when;
    auto h = acquire(request.url);
    if (!h) return Unexpected<StreamError>(StreamError{false, "cannot create a transfer handle"});
    Slist headers;
    if (request.range) {
      const std::string line = "Range: " + *request.range;
      headers.reset(curl_slist_append(nullptr, line.c_str()));
      if (headers && request.if_range) {
        const std::string condition = "If-Range: " + *request.if_range;
        if (curl_slist* more = curl_slist_append(headers.get(), condition.c_str()); more == nullptr) {
          return Unexpected<StreamError>(StreamError{false, "cannot add a header"});
        }
      }
    }
    configure(h->get(), request, x);
    if (headers) curl_easy_setopt(h->get(), CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = perform(*h, x);
    Result<StreamEnd, StreamError> result = StreamEnd::Complete;
    if (x.stopped) {
      result = StreamEnd::Stopped;
    } else if (x.aborted) {
      result = StreamEnd::Aborted;
    } else if (rc != CURLE_OK && !x.head_delivered && x.redirect &&
               (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)) {
      result = Unexpected<StreamError>(StreamError{false, refused_redirect(*x.redirect), true});
    } else if (rc != CURLE_OK) {
      result = Unexpected<StreamError>(
          StreamError{x.head_delivered, failure_text(rc, x), false, rc == CURLE_TOO_MANY_REDIRECTS});
    } else if (!x.head_delivered) {
      // An answer without a header block (never for HTTP/1.x and later).
      if (x.current.status == 0) {
        long status = 0;
        curl_easy_getinfo(h->get(), CURLINFO_RESPONSE_CODE, &status);
        x.current.status = status;
      }
      if (!x.deliver_head()) result = StreamEnd::Stopped;
    }
    curl_easy_setopt(h->get(), CURLOPT_HTTPHEADER, nullptr);
    release(std::move(h));
    return result;
  }

 private:
  std::string failure_text(CURLcode rc, const Exchange& x) const {
    if (x.stalled) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.read_stall);
      return "Operation timed out: no data received for " + std::to_string(seconds.count()) + " s";
    }
    if (x.error[0] != '\0') return x.error;
    return curl_easy_strerror(rc);
  }

  void configure(CURL* h, const StreamRequest& request, Exchange& x) const {
    x.stall = options_.read_stall;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.error);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    if (request.timeout) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    }
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (request.http1_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir_.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  }

  // An idle handle for the URL's origin, or a new one. The handle keeps its
  // open connection across requests; every option is set afresh.
  Handle acquire(const std::string& url) const {
    const std::string origin = origin_of(url.c_str());
    {
      std::lock_guard lock(pool_mutex_);
      auto it = idle_.find(origin);
      if (it != idle_.end() && !it->second.empty()) {
        Handle h = std::move(it->second.back());
        it->second.pop_back();
        return h;
      }
    }
    // libcurl is set up at the first request, not when the client is made:
    // a window shows its page before anything needs the network.
    if (!curl_global_ready()) return nullptr;
    auto h = std::make_unique<Transfer>();
    h->easy = curl_easy_init();
    h->multi = curl_multi_init();
    if (h->easy == nullptr || h->multi == nullptr) return nullptr;
    return h;
  }

  // Back to the pool under the origin it last talked to (after redirects);
  // beyond the per-origin limit the handle and its connection are closed.
  void release(Handle h) const {
    char* effective = nullptr;
    curl_easy_getinfo(h->get(), CURLINFO_EFFECTIVE_URL, &effective);
    const std::string origin = origin_of(effective);
    // Nothing of the finished request stays pointed at; the connection stays.
    curl_easy_reset(h->get());
    std::lock_guard lock(pool_mutex_);
    auto& list = idle_[origin];
    if (list.size() < options_.max_idle_per_origin) list.push_back(std::move(h));
  }

  // Runs the request of `h` to its end in its multi handle. Between turns it
  // waits for the network at most kPollTurn, so the progress callback (the
  // stall, abort_when) runs at least that often; a wake ends the wait at
  // once and abort_when is asked then.
  CURLcode perform(Transfer& h, Exchange& x) const {
    if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
    {
      std::lock_guard lock(wake_mutex_);
      in_flight_.insert(h.multi);
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(h.multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          rc = m->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if (x.abort_when != nullptr && *x.abort_when && (*x.abort_when)()) {
        x.aborted = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(h.multi, nullptr, 0, kPollTurn, nullptr);
    }
    {
      std::lock_guard lock(wake_mutex_);
      in_flight_.erase(h.multi);
    }
    // Removed part-way, the connection is closed; after a whole answer it
    // stays in the multi handle for the next request.
    curl_multi_remove_handle(h.multi, h.easy);
    return rc;
  }

 public:
  void wake() const override {
    std::lock_guard lock(wake_mutex_);
    for (CURLM* multi : in_flight_) curl_multi_wakeup(multi);
  }

 private:
  static constexpr int kPollTurn = 1000;  // ms

  ClientOptions options_;
  std::string ca_file_;
  std::string ca_dir_;
  mutable std::mutex pool_mutex_;
  mutable std::unordered_map<std::string, std::vector<Handle>> idle_;
  // The multi handles of the requests running now, which wake() wakes.
  mutable std::mutex wake_mutex_;
  mutable std::unordered_set<CURLM*> in_flight_;
};

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  const std::string wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (text::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::body_length() const {
  if (header("Transfer-Encoding")) return std::nullopt;
  const auto value = header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  return std::shared_ptr<Client>(std::make_shared<CurlClient>(std::move(options)));
}

}  // namespace veltrane::installer::http
