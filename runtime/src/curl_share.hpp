#pragma once
// One libcurl share of connections and name lookups for the desktop
// program's own HTTP transfers (loopback downloads, local chat). The first
// call runs libcurl's global set-up; the share lives for the rest of the
// process.
#include <curl/curl.h>

namespace veltrane::runtime {

CURLSH* curl_share();

}  // namespace veltrane::runtime
