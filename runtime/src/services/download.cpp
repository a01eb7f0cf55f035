#include "services/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "curl_share.hpp"
#include "veltrane/common/sys_error.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::runtime::download {

namespace {

constexpr const char* kRefusedUrl = "download_refused: only the local daemon can be downloaded from";
constexpr const char* kRefusedDest = "download_refused: no destination";
constexpr const char* kRefusedToken = "download_refused: the token is not a valid header value";
constexpr long kBufferSize = 512 * 1024;

// ----- The table of running downloads -----

struct Entry {
  std::atomic<bool> cancel{false};
  std::mutex mutex;       // guards `multi`
  CURLM* multi = nullptr;  // to wake a stalled transfer
};

struct Active {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries;
};

Active& active() {
  static Active* a = new Active();
  return *a;
}

// ----- One transfer -----

enum class Phase { Head, Body, ErrorBody };

struct Transfer {
  const Request* request = nullptr;
  const EventSink* events = nullptr;
  Entry* entry = nullptr;
  Phase phase = Phase::Head;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::optional<std::string> disposition;
  std::string part_path;
  UniqueFd part;
  dev_t part_dev = 0;  // which file is ours, to rename or remove only it
  ino_t part_ino = 0;
  std::uint64_t got = 0;
  std::optional<ProgressGate> gate;
  std::string error_body;
  bool error_body_cut = false;
  std::optional<std::string> failure;  // set by a callback that stopped the transfer
  CURL* easy = nullptr;
};

void send(const EventSink& events, Progress p) {
  try {
    events(p);
  } catch (...) {
    // Errors in sending an event are ignored.
  }
}

bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  return text::ascii_lower(line.substr(0, name.size())) == name;
}

std::string_view header_value(std::string_view line, std::size_t name_len) {
  std::string_view v = line.substr(name_len);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Creates the partial file afresh, never through what lies at its name: the
// create is exclusive and follows no link, and a file or link left there (a
// stale partial file, or one planted to redirect the write) is removed as a
// name first, so its target is never touched. A name that cannot be removed
// (a folder, another user's file in a sticky folder) is a clear failure.
// Answers 0 or the errno.
int create_part(Transfer& t) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    t.part.reset(::open(t.part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (t.part) {
      struct stat st {};
      if (::fstat(t.part.get(), &st) != 0) return errno;
      t.part_dev = st.st_dev;
      t.part_ino = st.st_ino;
      return 0;
    }
    if (errno != EEXIST) return errno;
    if (::unlink(t.part_path.c_str()) != 0 && errno != ENOENT) return errno;
  }
  return EEXIST;  // something keeps putting a file there
}

// Whether the partial file's name still names the file this download made.
bool part_is_ours(const Transfer& t) {
  struct stat st {};
  return ::lstat(t.part_path.c_str(), &st) == 0 && st.st_dev == t.part_dev && st.st_ino == t.part_ino;
}

// The head ends: with a good status, open the partial file and send the
// first event.
bool on_head_end(Transfer& t) {
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status >= 100 && t.status < 200) {  // an interim answer; the real head follows
    t.content_length.reset();
    t.chunked = false;
    t.disposition.reset();
    return true;
  }
  if (t.status < 200 || t.status > 299) {
    t.phase = Phase::ErrorBody;
    return true;
  }
  if (const int err = create_part(t); err != 0) {
    t.part.reset();
    t.failure = "download_open: " + sys_error_text(err);
    return false;
  }
  t.phase = Phase::Body;
  Progress first{t.request->id, 0, t.chunked ? std::nullopt : t.content_length, false, std::nullopt};
  send(*t.events, std::move(first));
  t.gate.emplace(ProgressGate::Clock::now());
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") return on_head_end(t) ? len : 0;
  if (line.rfind("HTTP/", 0) == 0) {  // a new status line: a new head
    t.content_length.reset();
    t.chunked = false;
    t.disposition.reset();
  } else if (iequals_prefix(line, "content-length:")) {
    std::uint64_t v = 0;
    const auto value = header_value(line, 15);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && end == value.data() + value.size()) t.content_length = v;
  } else if (iequals_prefix(line, "transfer-encoding:")) {
    t.chunked = true;
  } else if (iequals_prefix(line, "content-disposition:") && !t.disposition) {
    t.disposition = std::string(header_value(line, 20));
  }
  return len;
}

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t.phase == Phase::ErrorBody) {
    if (t.error_body.size() + len > kMaxErrorBody) {
      t.error_body_cut = true;
      return 0;  // enough: the message falls back to the status
    }
    t.error_body.append(data, len);
    return len;
  }
  if (t.phase != Phase::Body || len == 0) return len;  // no data: not a chunk, not a cancel point
  if (t.entry->cancel.load(std::memory_order_acquire)) {
    t.failure = "download_cancelled";
    return 0;
  }
  const char* p = data;
  std::size_t left = len;
  while (left > 0) {
    const ssize_t w = ::write(t.part.get(), p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.failure = "download_write: " + last_sys_error();
      return 0;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  t.got += len;
  if (t.gate->should_report(t.got, ProgressGate::Clock::now())) {
    send(*t.events, Progress{t.request->id, t.got, t.chunked ? std::nullopt : t.content_length, false, std::nullopt});
  }
  return len;
}

// CURL and CURLM are both `void` to the compiler: one deleter each.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlDeleter {
  void operator()(curl_slist* h) const { curl_slist_free_all(h); }
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// The request and the streaming into the file.
Result<Outcome> run_download(const Request& r, const EventSink& events, Entry& entry, CURLU* url) {
  // First: libcurl's global set-up runs once here, not inside curl_easy_init
  // on whichever task thread comes first (that set-up is not thread-safe).
  CURLSH* share = curl_share();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Err{"download_unreachable: out of memory"};

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  add_header("authorization: Bearer " + r.token);
  for (const auto& [name, value] : r.headers) {
    if (header_name_ok(name) && header_value_ok(value)) add_header(name + ": " + value);
  }

  Transfer t;
  t.request = &r;
  t.events = &events;
  t.entry = &entry;
  t.part_path = r.dest + ".part";
  t.easy = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never through a proxy of the environment
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  curl_multi_add_handle(multi.get(), h);
  {
    std::lock_guard lock(entry.mutex);
    entry.multi = multi.get();
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // A cancel while nothing arrives (no head yet, a stalled error answer
    // or body): cancel() wakes the poll.
    if (entry.cancel.load(std::memory_order_acquire)) {
      t.failure = "download_cancelled";
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  {
    std::lock_guard lock(entry.mutex);
    entry.multi = nullptr;
  }
  curl_multi_remove_handle(multi.get(), h);

  auto detail = [&]() -> std::string { return errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result); };

  if (t.phase == Phase::Head) {
    if (t.failure) return Err{*t.failure};  // cancelled, or the partial file could not be opened
    return Err{"download_unreachable: " + detail()};
  }
  if (t.phase == Phase::ErrorBody) {
    if (t.failure) return Err{*t.failure};  // cancelled while the error answer stalled
    const bool body_ok = result == CURLE_OK && !t.error_body_cut;
    return Err{"download_http_" + std::to_string(t.status) + ": " +
               http_error_message(t.status, body_ok ? std::string_view(t.error_body) : std::string_view())};
  }
  // The body phase: the partial file is open.
  std::optional<std::string> failure = t.failure;
  if (!failure && result != CURLE_OK) failure = "download_stream: " + detail();
  if (!failure && ::close(t.part.release()) != 0) failure = "download_write: " + last_sys_error();
  t.part.reset();
  if (failure) {
    if (part_is_ours(t)) ::unlink(t.part_path.c_str());
    return Err{*failure};
  }
  // Only the file this download wrote is moved into place (another download
  // to the same destination may have replaced the name meanwhile).
  if (!part_is_ours(t)) return Err{"download_move: the partial file was replaced by another"};
  if (std::rename(t.part_path.c_str(), r.dest.c_str()) != 0) return Err{"download_move: " + last_sys_error()};
  Outcome out;
  out.bytes = t.got;
  if (t.disposition) out.name = filename_of(*t.disposition);
  out.path = r.dest;
  return out;
}

}  // namespace

ordered_json to_json(const Progress& p) {
  ordered_json j = ordered_json::object();
  j["id"] = p.id;
  j["got"] = p.got;
  j["total"] = p.total ? ordered_json(*p.total) : ordered_json(nullptr);
  j["done"] = p.done;
  j["error"] = p.error ? ordered_json(*p.error) : ordered_json(nullptr);
  return j;
}

ordered_json to_json(const Outcome& o) {
  ordered_json j = ordered_json::object();
  j["bytes"] = o.bytes;
  j["name"] = o.name ? ordered_json(*o.name) : ordered_json(nullptr);
  j["path"] = o.path;
  return j;
}

bool ProgressGate::should_report(std::uint64_t got, Clock::time_point now) {
  if (now - last_time_ >= kReportEvery || got - last_count_ >= kReportBytes) {
    last_time_ = now;
    last_count_ = got;
    return true;
  }
  return false;
}

std::optional<std::string> refusal_of(std::string_view url) {
  constexpr std::string_view prefixes[] = {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"};
  bool prefixed = false;
  for (auto p : prefixes) prefixed = prefixed || url.substr(0, p.size()) == p;
  if (!prefixed) return kRefusedUrl;
  // The parsed address must name the same host, with nothing before it.
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u) return kRefusedUrl;
  const std::string text(url);
  if (text.find('\0') != std::string::npos || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return kRefusedUrl;
  }
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  const auto host = part(CURLUPART_HOST);
  if (!host || (*host != "127.0.0.1" && *host != "localhost" && *host != "[::1]")) return kRefusedUrl;
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_ZONEID)) return kRefusedUrl;
  if (part(CURLUPART_SCHEME) != std::optional<std::string>("http")) return kRefusedUrl;
  return std::nullopt;
}

std::optional<std::string> filename_of(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view key = "filename=\"";
  const auto at = v.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = v.substr(at + key.size());
  const auto quote = rest.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, quote));
}

std::string http_error_message(long status, std::string_view body) {
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    auto err = parsed->find("error");
    if (err != parsed->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) return msg->get<std::string>();
    }
  }
  return "HTTP " + std::to_string(status);
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool tchar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!tchar) return false;
  }
  return true;
}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Result<Outcome> download_to_file(const Request& r, const EventSink& events) {
  if (auto refused = refusal_of(r.url)) return Err{*refused};
  if (text::trim(r.dest).empty()) return Err{kRefusedDest};
  if (!header_value_ok(r.token)) return Err{kRefusedToken};
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK) return Err{kRefusedUrl};

  auto entry = std::make_shared<Entry>();
  {
    auto& a = active();
    std::lock_guard lock(a.mutex);
    a.entries[r.id] = entry;
  }
  Result<Outcome> out = Err{"download_unreachable: internal error"};
  try {
    out = run_download(r, events, *entry, url.get());
  } catch (const std::exception& e) {
    out = Err{std::string("download_unreachable: ") + e.what()};
  }
  {
    auto& a = active();
    std::lock_guard lock(a.mutex);
    a.entries.erase(r.id);
  }
  if (out) {
    send(events, Progress{r.id, out->bytes, out->bytes, true, std::nullopt});
  } else {
    send(events, Progress{r.id, 0, std::nullopt, true, out.error()});
  }
  return out;
}

bool cancel(const std::string& id) {
  auto& a = active();
  std::lock_guard lock(a.mutex);
  auto it = a.entries.find(id);
  if (it == a.entries.end()) return false;
  Entry& e = *it->second;
  e.cancel.store(true, std::memory_order_release);
  std::lock_guard wake(e.mutex);
  if (e.multi) curl_multi_wakeup(e.multi);
  return true;
}

}  // namespace veltrane::runtime::download
