#pragma once
// libcurl's process-wide set-up, shared by every part of a program that
// makes transfers.

namespace veltrane {

// Runs curl_global_init(CURL_GLOBAL_ALL) once, at the first call (so a
// program that never makes a transfer never sets libcurl up), whichever
// thread comes first; every call answers whether it succeeded. Part of
// veltrane_lazy_curl: a program that links it calls libcurl through it.
bool curl_global_ready();

}  // namespace veltrane
