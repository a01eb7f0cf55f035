/*
 * Sends HEAD requests and reads two headers from their answers. Content-Length is taken only as
 * plain decimal digits that fit in 64 bits, and Accept-Ranges as a flag for "bytes".
 * first_reachable tries the URLs in order and returns the first one whose probe answers with a 2xx
 * status, together with any length it gave.
 */
#include "veltrane/installer/fetch/head_probe.hpp"

#include <algorithm>
#include <limits>

#include "veltrane/common/text.hpp"
#include "veltrane/installer/fetch/fetch_timing.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::fetch {

namespace msg = fetch_messages;

namespace {

// Header values are taken only when they are visible ASCII or tabs.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // A tab is allowed, while other control bytes and any byte of 0x7F or above make the whole
    // value ignored.
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  // One leading plus sign is accepted. A lone "+" is left empty and is refused.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This stops before overflow. With n = 1844674407370955161, digit 5 is accepted (the maximum),
    // and digit 6 returns nothing.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<HeadResult> head_probe(const http::Client& client, const std::string& url,
                              std::optional<std::chrono::milliseconds> limit,
                              const std::function<bool()>& cancelled) {
  auto bound = timing().head_limit;
  // A caller's limit can only shorten the configured head limit, never lengthen it.
  if (limit) bound = std::min(bound, *limit);
  auto head = cancelled ? client.head_cancellable(url, bound, cancelled) : client.head(url, bound);
  if (!head) return Err{msg::head_failed(url, head.error())};
  if (head->status < 200 || head->status > 299) return Err{msg::head_status(url, head->status)};
  HeadResult result;
  if (const auto length = head->header("Content-Length")) {
    // A malformed length leaves the result's length empty, and the probe still succeeds.
    result.length = parse_content_length(*length);
  }
  if (const auto ranges = head->header("Accept-Ranges"); ranges && visible_ascii(*ranges)) {
    // This is a substring test, so "none" gives false. Without the header, ranges keeps its
    // default.
    result.ranges = text::contains(*ranges, "bytes");
  }
  return result;
}

std::optional<Reachable> first_reachable(const http::Client& client,
                                         const std::vector<std::string>& urls,
                                         std::chrono::milliseconds limit,
                                         const std::function<bool()>& cancelled) {
  for (const auto& url : urls) {
    // Cancellation is checked before each URL, so no new probe starts once it is set.
    if (cancelled && cancelled()) return std::nullopt;
    // The probe's own exchange limit is the deadline: a request that has not
    // answered by then is abandoned with the rest of its connection.
    auto head = head_probe(client, url, limit, cancelled);
    // Failed probes of earlier URLs are dropped without a trace, and the length here may be empty.
    if (head) return Reachable{url, head->length};
  }
  return std::nullopt;
}

}  // namespace veltrane::installer::fetch
