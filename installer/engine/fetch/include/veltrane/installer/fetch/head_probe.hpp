#pragma once
// The two small network probes that the boot and the downloader share: one
// HEAD request, and the first of several URLs that answers one.
//
// Both block their thread for at most their limits; they take no lock and
// may run on many threads at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/fetch/http_client.hpp"

namespace veltrane::installer::fetch {

// What a successful HEAD tells.
struct HeadResult {
  std::optional<std::uint64_t> length;  // Content-Length
  bool ranges = false;                  // Accept-Ranges names "bytes"

  friend bool operator==(const HeadResult&, const HeadResult&) = default;
};

// A Content-Length value: visible ASCII (or tabs) only, an optional leading
// "+", then a decimal unsigned 64-bit number; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// One HEAD request with a limit of 10 s for the whole exchange (or `limit`
// when shorter). Errors: "HEAD {url}: {error}" when nothing came back,
// "HEAD {url}: HTTP {status}" for a status outside 200-299. `cancelled`,
// when given, is polled while the request runs: true ends it at once
// ("HEAD {url}: cancelled"), as a stop or a close ends a GET.
Result<HeadResult> head_probe(const http::Client& client, const std::string& url,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt,
                              const std::function<bool()>& cancelled = {});

struct Reachable {
  std::string url;
  std::optional<std::uint64_t> length;

  friend bool operator==(const Reachable&, const Reachable&) = default;
};

// The first URL, in list order, whose HEAD answers 2xx within `limit`, with
// its length (which may be absent); nothing when none answers, or as soon as
// `cancelled` (polled as in head_probe) returns true. Errors are skipped,
// never reported.
std::optional<Reachable> first_reachable(const http::Client& client,
                                         const std::vector<std::string>& urls,
                                         std::chrono::milliseconds limit,
                                         const std::function<bool()>& cancelled = {});

}  // namespace veltrane::installer::fetch
