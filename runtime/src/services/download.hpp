#pragma once
// Downloads from the loopback daemon into a file, with progress events.
//
// Only "http://127.0.0.1:", "http://localhost:" and "http://[::1]:"
// addresses pass, and the parsed address must name exactly that host with
// no user information; redirects are not followed, no proxy is used, so the
// daemon's token goes to the loopback daemon only. The body streams into
// "{dest}.part", created when the response head ends with a 2xx status, and
// is renamed over `dest` at the end. The partial file is always a new file
// of this download's own: created exclusively without following a link,
// after removing (as a name, never through it) whatever was left there. A
// cancel takes effect at the next data chunk or, while nothing arrives (no
// head yet, a stalled body), at once.
//
// Every failure is one text of the "download_" family. Thread-safe: any
// number of downloads may run at once, each on its own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::runtime::download {

inline constexpr std::chrono::milliseconds kReportEvery{120};
inline constexpr std::uint64_t kReportBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kConnectTimeout{10};
// An error answer's body is read up to this size for its message.
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

// The payload of "rt://download".
struct Progress {
  std::string id;
  std::uint64_t got = 0;
  std::optional<std::uint64_t> total;
  bool done = false;
  std::optional<std::string> error;
};
ordered_json to_json(const Progress& p);

struct Request {
  std::string id;
  std::string url;
  std::string token;
  std::string dest;
  std::map<std::string, std::string> headers;
};

struct Outcome {
  std::uint64_t bytes = 0;
  std::optional<std::string> name;
  std::string path;
};
ordered_json to_json(const Outcome& o);

using EventSink = std::function<void(const Progress&)>;

// ----- Pure rules -----

// When an intermediate event is due: 120 ms since the last report, or 4 MiB
// more than the last reported count.
class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressGate(Clock::time_point start) : last_time_(start) {}
  // Called after each written chunk; true when an event is to be sent now
  // (the gate then counts it as the last report).
  bool should_report(std::uint64_t got, Clock::time_point now);

 private:
  Clock::time_point last_time_;
  std::uint64_t last_count_ = 0;
};

// The refusal text when `url` fails the prefix rule or the host check.
std::optional<std::string> refusal_of(std::string_view url);
// The file name of a Content-Disposition value: the text between
// `filename="` and the next quote; nothing for other forms.
std::optional<std::string> filename_of(std::string_view content_disposition);
// The message of an error answer: its JSON body's `error.message` text, or
// "HTTP {status}".
std::string http_error_message(long status, std::string_view body);
// Whether a header pair may be sent: a token name and a value of tab or
// 0x20-0x7E bytes only.
bool header_name_ok(std::string_view name);
bool header_value_ok(std::string_view value);

// ----- Commands -----

// The whole download: checks, registration, transfer, last event, answer.
// Refusals send no event; every other end sends the last event.
Result<Outcome> download_to_file(const Request& request, const EventSink& events);

// Tells the running download `id` to stop; false when none runs under it.
bool cancel(const std::string& id);

}  // namespace veltrane::runtime::download
