/*
 * Sends one HTTP or HTTPS request through libcurl and follows redirects by hand, so the allow and
 * deny scopes check the first URL and every redirect target. `perform_fetch` runs one loop pass
 * per hop, each on a fresh curl handle whose callbacks fill a `Hop`: body, headers and status
 * text, with caps on body and header size and a cancel flag polled from the progress callback.
 * `redirect_target` resolves a Location against the current URL and scope-checks it. Between hops
 * the loop rewrites the method and drops headers as the status and origin require. Only the
 * embedded roots, plus any extra PEM, are trusted.
 */
#include "brisel/http_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <veltrane/common/text.hpp>

namespace brisel {

extern const char* const kBuiltInRoots;  // the build machine's CA bundle, embedded at build time

namespace {

std::string origin(const ParsedUrl& u) {
  return u.scheme + "://" + u.host + ":" + std::to_string(u.port.value_or(u.scheme == "https" ? 443 : 80));
}

// `h` is null when `curl_easy_init` fails; `perform_fetch` checks it before use.
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& s) {
    // If an append fails it returns null, and the list built so far is kept, so only that entry is
    // lost.
    if (auto* next = curl_slist_append(list, s.c_str())) list = next;
  }
};

// Each hop gets a fresh one, so the body and headers of a redirect answer never leak into the next
// hop's response.
struct Hop {
  const FetchOptions* options = nullptr;
  FetchResponse response;
  bool too_big = false;
  bool header_too_big = false;
  std::size_t header_bytes = 0;
};

// Returning less than `len` makes curl abort the transfer. The check runs before the append, so
// the body never exceeds `max_body`: with a limit of 1000, 900 bytes held and a 200-byte chunk,
// the chunk is refused.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t len = size * n;
  if (hop->response.body.size() + len > hop->options->max_body) {
    hop->too_big = true;
    return 0;
  }
  hop->response.body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t len = size * n;
  // This counts the headers of every response in the hop, 1xx answers included; 256 * 1024 is the
  // 262144 in perform_fetch's message.
  hop->header_bytes += len;
  if (hop->header_bytes > 256 * 1024) {
    hop->header_too_big = true;
    return 0;
  }
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers): headers start afresh.
    hop->response.headers.clear();
    auto sp = line.find(' ');
    auto sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while "HTTP/2
    // 200" has no second space and gives "".
    hop->response.status_text = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    return len;
  }
  auto colon = line.find(':');
  // This skips the blank line that ends the headers and any line with no name before its colon.
  if (colon == std::string::npos || colon == 0) return len;
  std::string value = line.substr(colon + 1);
  auto start = value.find_first_not_of(" \t");
  value = start == std::string::npos ? std::string() : value.substr(start);
  hop->response.headers.emplace_back(veltrane::text::ascii_lower(line.substr(0, colon)), value);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  // A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK. With no cancel flag the
  // request is never cancelled.
  return hop->options->cancel && hop->options->cancel->load() ? 1 : 0;
}

bool header_allowed(const std::string& name) {
  // Set by the client itself for every hop.
  static const char* const kOwn[] = {"host", "content-length", "transfer-encoding", "connection"};
  const std::string n = veltrane::text::ascii_lower(name);
  for (const char* own : kOwn) {
    if (n == own) return false;
  }
  // A ':', CR or LF in a name would break the "name: value" line built from it.
  return !name.empty() && name.find_first_of(":\r\n") == std::string::npos;
}

}  // namespace

std::string fetch_scope_error(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

veltrane::Result<ParsedUrl> check_fetch_url(const std::vector<ScopeValue>& allow,
                                            const std::vector<ScopeValue>& deny, std::string_view url) {
  auto parsed = parse_url(url);
  // A URL that will not parse and one out of scope get the same message.
  if (!parsed) return veltrane::Err{fetch_scope_error(url)};
  if (!url_in_scope(allow, deny, *parsed)) return veltrane::Err{fetch_scope_error(url)};
  return parsed;
}

veltrane::Result<ParsedUrl> redirect_target(std::string_view current, std::string_view location,
                                            const std::vector<ScopeValue>& allow,
                                            const std::vector<ScopeValue>& deny) {
  if (location.empty() || location.size() > 8192 || location.find('\0') != std::string_view::npos) {
    return veltrane::Err{"redirect without a usable location"};
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  const std::string base(current), loc(location);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), 0) != CURLUE_OK) {
    return veltrane::Err{"redirect to an invalid location"};
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) {
    return veltrane::Err{"redirect to an invalid location"};
  }
  std::string next(out);
  curl_free(out);
  auto parsed = check_fetch_url(allow, deny, next);
  if (!parsed) return veltrane::Err{"redirect refused: " + parsed.error()};
  return parsed;
}

std::string_view built_in_roots() { return kBuiltInRoots; }

veltrane::Result<FetchResponse> perform_fetch(FetchRequest request, const FetchOptions& options) {
  auto first = check_fetch_url(options.allow, options.deny, request.url);
  if (!first) return veltrane::Err{first.error()};
  ParsedUrl url = *first;
  std::string method = request.method.empty() ? "GET" : request.method;
  // Only upper-case letters and '-' pass, so a method cannot carry spaces or line breaks into the
  // request line.
  for (char c : method) {
    if (!((c >= 'A' && c <= 'Z') || c == '-')) return veltrane::Err{"invalid HTTP method " + method};
  }
  // This is built once, outside the loop, and lives until the function returns. CURL_BLOB_NOCOPY
  // leaves the blob pointing into it for every hop.
  std::string roots(built_in_roots());
  if (!options.extra_roots_pem.empty()) roots += "\n" + options.extra_roots_pem;

  // The loop ends only by returning: with a response, an error, or too many redirects.
  for (int hop_no = 0;; ++hop_no) {
    Easy easy;
    if (!easy.h) return veltrane::Err{"the HTTP client could not start"};
    Hop hop;
    hop.options = &options;
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, url.text.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only the roots built into the program.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty string makes curl offer every encoding it supports and decode the body, so
    // `max_body` limits decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    // Without this, curl never calls `on_progress`, and cancellation is not seen.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    SList connect_to;
    for (const auto& entry : options.connect_to) connect_to.add(entry);
    if (connect_to.list) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);

    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.body && method != "GET" && method != "HEAD") {
      // `request` is owned by this function, so the body curl reads from stays alive through
      // `curl_easy_perform`.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    SList headers;
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
      if (!header_allowed(name) || value.find_first_of("\r\n") != std::string::npos) continue;
      if (veltrane::text::ascii_lower(name) == "accept") has_accept = true;
      headers.add(name + ": " + value);
    }
    if (!has_accept) headers.add("Accept: */*");
    // An empty "Expect:" stops curl from adding "Expect: 100-continue" to requests with a body.
    headers.add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(h);
    // These flags come first: their aborts reach `rc` only as a generic write error.
    if (hop.too_big) return veltrane::Err{"response body larger than " + std::to_string(options.max_body) + " bytes"};
    if (hop.header_too_big) return veltrane::Err{"response headers larger than 262144 bytes"};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return veltrane::Err{"request cancelled"};
    if (rc != CURLE_OK) return veltrane::Err{std::string("error sending request for url (") + url.text + "): " +
                                             (error[0] ? error : curl_easy_strerror(rc))};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    hop.response.status = static_cast<int>(status);
    hop.response.url = url.text;

    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    std::string location;
    for (const auto& [k, v] : hop.response.headers) {
      // If there are several Location headers, the last one wins.
      if (k == "location") location = v;
    }
    // A 3xx without a Location is handed back as an ordinary response.
    if (!redirect || location.empty()) return std::move(hop.response);
    // `hop_no` counts the redirects already followed. With `max_redirects` 2, hops 0 and 1 follow,
    // and a third redirect fails; with 0, the first redirect fails.
    if (hop_no >= options.max_redirects) return veltrane::Err{"too many redirects"};
    auto next = redirect_target(url.text, location, options.allow, options.deny);
    if (!next) return veltrane::Err{next.error()};
    // A 303 turns any method except HEAD into GET; a 301 or 302 does so only for POST. The body
    // and its content headers go in both cases, while 307 and 308 keep method and body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const auto& kv) {
        const std::string n = veltrane::text::ascii_lower(kv.first);
        return n == "content-type" || n == "content-encoding" || n == "content-language";
      });
    }
    // Scheme and port are part of the origin, so moving from http to https on the same host also
    // drops the credentials.
    if (origin(*next) != origin(url)) {
      // Credentials stay with the origin they were meant for.
      std::erase_if(request.headers, [](const auto& kv) {
        const std::string n = veltrane::text::ascii_lower(kv.first);
        return n == "authorization" || n == "cookie" || n == "proxy-authorization";
      });
    }
    url = *next;
  }
}

}  // namespace brisel
