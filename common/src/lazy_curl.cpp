// libcurl, loaded on its first call instead of at program start.
//
// A program linked against libcurl maps it and the dozen libraries behind it
// (TLS, SSH, LDAP, RTMP, Kerberos) before main runs and relocates them all,
// although a window program needs none of them until its first request. This
// file defines every libcurl function the project calls, under libcurl's own
// names, so a target that links `veltrane_lazy_curl` instead of libcurl keeps
// its code as it is: the first call of any of them opens libcurl.so.4 and
// every later call goes straight to it. When the library cannot be opened,
// each function fails the way libcurl itself reports a failure (a null
// handle, CURLE_FAILED_INIT, an error text), and one line says why.
//
// Thread-safe: the library is opened once (std::call_once); libcurl's own
// rules for its handles are unchanged.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// The functions taken from the library, by libcurl's names.
struct Api {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void (*free_fn)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  const char* (*url_strerror)(CURLUcode) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
  bool ready = false;
};

constexpr const char* kLibrary = "libcurl.so.4";
constexpr const char* kNotLoaded = "libcurl could not be loaded";

template <class F>
bool take(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  if (!out) std::fprintf(stderr, "[http] %s has no %s\n", kLibrary, name);
  return out != nullptr;
}

const Api& api() {
  static Api loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      std::fprintf(stderr, "[http] cannot load %s: %s\n", kLibrary, why ? why : "unknown error");
      return;
    }
    Api a;
    const bool all = take(library, "curl_global_init", a.global_init) &&
                     take(library, "curl_easy_init", a.easy_init) &&
                     take(library, "curl_easy_setopt", a.easy_setopt) &&
                     take(library, "curl_easy_perform", a.easy_perform) &&
                     take(library, "curl_easy_cleanup", a.easy_cleanup) &&
                     take(library, "curl_easy_getinfo", a.easy_getinfo) &&
                     take(library, "curl_easy_reset", a.easy_reset) &&
                     take(library, "curl_easy_strerror", a.easy_strerror) &&
                     take(library, "curl_free", a.free_fn) &&
                     take(library, "curl_slist_append", a.slist_append) &&
                     take(library, "curl_slist_free_all", a.slist_free_all) &&
                     take(library, "curl_url", a.url) && take(library, "curl_url_cleanup", a.url_cleanup) &&
                     take(library, "curl_url_set", a.url_set) && take(library, "curl_url_get", a.url_get) &&
                     take(library, "curl_url_strerror", a.url_strerror) &&
                     take(library, "curl_multi_init", a.multi_init) &&
                     take(library, "curl_multi_add_handle", a.multi_add_handle) &&
                     take(library, "curl_multi_remove_handle", a.multi_remove_handle) &&
                     take(library, "curl_multi_perform", a.multi_perform) &&
                     take(library, "curl_multi_poll", a.multi_poll) &&
                     take(library, "curl_multi_wakeup", a.multi_wakeup) &&
                     take(library, "curl_multi_info_read", a.multi_info_read) &&
                     take(library, "curl_multi_cleanup", a.multi_cleanup) &&
                     take(library, "curl_share_init", a.share_init) &&
                     take(library, "curl_share_setopt", a.share_setopt) &&
                     take(library, "curl_share_cleanup", a.share_cleanup);
    // The library stays open for the life of the process: handles made
    // from it may live until exit.
    if (!all) return;
    a.ready = true;
    loaded = a;
  });
  return loaded;
}

// One option's value, read as the kind its number says (libcurl reads it the
// same way): a long, an object pointer, a function pointer, a curl_off_t or a
// blob.
CURLcode forward_setopt(CURL* handle, CURLoption option, va_list args) {
  const auto& a = api();
  if (!a.ready) return CURLE_FAILED_INIT;
  const int kind = static_cast<int>(option) / 10000 * 10000;
  switch (kind) {
    case CURLOPTTYPE_LONG:
      return a.easy_setopt(handle, option, va_arg(args, long));
    case CURLOPTTYPE_OBJECTPOINT:
      return a.easy_setopt(handle, option, va_arg(args, void*));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return a.easy_setopt(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return a.easy_setopt(handle, option, va_arg(args, curl_off_t));
    case CURLOPTTYPE_BLOB:
      return a.easy_setopt(handle, option, va_arg(args, void*));
    default:
      return CURLE_UNKNOWN_OPTION;
  }
}

}  // namespace

// libcurl declares its variadic functions with an enumeration as the last
// named parameter, and so must these definitions be; clang calls va_start on
// such a parameter undefined (it is promoted when passed), though every ABI
// we build for handles it as libcurl's own definitions do.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& a = api();
  return a.ready ? a.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const auto& a = api();
  return a.ready ? a.easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLcode rc = forward_setopt(handle, option, args);
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto& a = api();
  return a.ready ? a.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  const auto& a = api();
  if (a.ready) a.easy_cleanup(handle);
}

// Every information item is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto& a = api();
  if (!a.ready) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return a.easy_getinfo(handle, info, out);
}

void curl_easy_reset(CURL* handle) {
  const auto& a = api();
  if (a.ready) a.easy_reset(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& a = api();
  return a.ready ? a.easy_strerror(code) : kNotLoaded;
}

void curl_free(void* p) {
  const auto& a = api();
  if (a.ready) a.free_fn(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& a = api();
  return a.ready ? a.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const auto& a = api();
  if (a.ready) a.slist_free_all(list);
}

CURLU* curl_url(void) {
  const auto& a = api();
  return a.ready ? a.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  const auto& a = api();
  if (a.ready) a.url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const auto& a = api();
  return a.ready ? a.url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const auto& a = api();
  return a.ready ? a.url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  const auto& a = api();
  return a.ready ? a.url_strerror(code) : kNotLoaded;
}

CURLM* curl_multi_init(void) {
  const auto& a = api();
  return a.ready ? a.multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const auto& a = api();
  return a.ready ? a.multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const auto& a = api();
  return a.ready ? a.multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const auto& a = api();
  return a.ready ? a.multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ret) {
  const auto& a = api();
  return a.ready ? a.multi_poll(multi, extra, extra_count, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  const auto& a = api();
  return a.ready ? a.multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const auto& a = api();
  return a.ready ? a.multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const auto& a = api();
  return a.ready ? a.multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLSH* curl_share_init(void) {
  const auto& a = api();
  return a.ready ? a.share_init() : nullptr;
}

// Share options take an int (what to share), a function pointer or an object
// pointer, read by the kind each option has, as libcurl reads them.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto& a = api();
  if (!a.ready) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = a.share_setopt(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = a.share_setopt(share, option, va_arg(args, void (*)()));
      break;
    default:
      rc = a.share_setopt(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const auto& a = api();
  return a.ready ? a.share_cleanup(share) : CURLSHE_INVALID;
}

}  // extern "C"
