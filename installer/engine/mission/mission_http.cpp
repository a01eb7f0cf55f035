/*
 * Runs one blocking libcurl transfer for a Request and turns it into an Answer or an error text.
 * perform builds a fresh easy handle for each call and sets its options: no redirects, http and
 * https only, a time-out on the whole request, an optional JSON body and an optional bearer
 * credential. It then streams the body through on_body into a Collect that refuses to grow past
 * kMaxAnswer. The handle and header list are released by their deleters when perform returns, and
 * the error buffer is a local, so nothing outlives the call.
 */
#include "mission_http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "veltrane/common/curl_global.hpp"
#include "veltrane/installer/mission/mission.hpp"

namespace veltrane::installer::mission_http {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Collect {
  std::string body;
  bool too_large = false;
};

// libcurl calls this for each received chunk; returning fewer bytes than given makes
// curl_easy_perform fail with a write error, which perform then reports through too_large.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& c = *static_cast<Collect*>(user);
  const size_t n = size * count;
  // Comparing against the remaining room avoids overflowing body.size() + n, and body never
  // exceeds kMaxAnswer, so the subtraction cannot wrap. Example: with 1,048,000 bytes held, 576
  // remain, so a 1,000-byte chunk is refused.
  if (n > kMaxAnswer - c.body.size()) {
    c.too_large = true;
    return 0;  // stops the transfer
  }
  c.body.append(data, n);
  return n;
}

}  // namespace

Result<Answer> perform(const Request& request) {
  if (!curl_global_ready()) return Err{std::string("cannot start the HTTP library")};
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return Err{std::string("cannot create a transfer handle")};
  CURL* c = h.get();
  // Zero-filled, so an empty buffer after a failure is detectable and the generic
  // curl_easy_strerror text is used instead.
  char error[CURL_ERROR_SIZE] = {};
  Collect collect;

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters when perform runs on a
  // worker thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Bounds the whole transfer, connecting included; libcurl reads 0 here as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // The daemon is on this machine: a proxy from the environment would only
  // carry the token to a third party.
  if (engine::is_loopback_url(request.url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // The same trust store as the installer's other requests.
  if (const char* v = std::getenv("SSL_CERT_FILE"); v != nullptr && *v != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, v);
  }
  if (const char* v = std::getenv("SSL_CERT_DIR"); v != nullptr && *v != '\0') {
    curl_easy_setopt(c, CURLOPT_CAPATH, v);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collect);

  // libcurl keeps only the pointer to the header list, so it must live until curl_easy_perform
  // returns; declaring it here ensures that.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (request.json_body) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) return Err{std::string("out of memory")};
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The explicit size makes libcurl send the body exactly as given instead of measuring it with
    // strlen; setting POSTFIELDS also makes the request a POST.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body->c_str());
  }
  if (request.bearer && !request.bearer->empty()) {
    // Given to libcurl as a credential rather than a plain header, so that it
    // treats the value as one (never shown in its traces).
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because a refused chunk also makes rc a write error and the size message
  // says more.
  if (collect.too_large) {
    return Err{"the daemon's answer is larger than " + std::to_string(kMaxAnswer) + " bytes"};
  }
  if (rc != CURLE_OK) return Err{error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc)};
  long status = 0;
  // Redirects are not followed, so this is the first answer's status; every status, 3xx and 5xx
  // included, is returned for the caller to judge.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return Answer{status, std::move(collect.body)};
}

}  // namespace veltrane::installer::mission_http
