/*
 * Runs libcurl's global init once, on first call, remembering whether it succeeded.
 */
#include "veltrane/common/curl_global.hpp"

#include <curl/curl.h>

namespace veltrane {

bool curl_global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return ready;
}

}  // namespace veltrane
