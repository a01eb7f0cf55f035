#pragma once
// The text that travels between the page's injected script and the native
// side, as plain functions over values (no GTK), so it can be tested alone.
//
// Page to native. Only the bridge script reaches the message handler (it
// lives in a script world of its own that page script cannot enter), and it
// sends two kinds of text:
//   "hello"                 once per page load: the answer's value is a fresh
//                           page key, and the key handed out before is void
//   <page key><call>        one call, where <call> is
//                           {"cmd": <name>, "args": <object>}
//   <page key>"\n"<mark>("\n"<id>":"<call>)...
//                           a batch: calls the page made together, each with
//                           the page's number for it; <mark> names the page
//                           load's batches
// The key is checked before anything after it is read. A channel among the
// top-level arguments appears as
//   {"__brisel_channel__": <id>}.
// Native to page, the answer of a call (through the message's reply):
//   {"ok": true|false, "v": <value or error string>, "ch": {"<id>": <messages sent>}}
// and pushed items, delivered in batches (a JSON array of items):
//   {"t": "c", "id": <channel>, "s": <seq>, "p": <message>}   channel message
//   {"t": "e", "n": <event name>, "p": <payload>}              event
//   {"t": "a", "b": <mark>, "i": <id>, "a": <answer>}          answer of a call of a batch
// A batch's own reply is the answer {"ok": true, "v": null, "ch": {}} when
// its calls were taken, or a failed answer that holds for all of them.
// The page holds an answer back until every channel it names has delivered
// the counted messages, so messages come first even when the answer travels
// a faster path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <veltrane/common/result.hpp>

namespace brisel::protocol {

using json = nlohmann::ordered_json;

// The script world of the bridge (bridge_world.js), where the message
// handler lives. No page script runs in it.
inline constexpr const char* kScriptWorld = "brisel";

// The text the bridge sends first on every page load.
inline constexpr std::string_view kHelloMessage = "hello";

// The largest message the page may send (a call with its key). Well above
// what a page really sends (a 16 MB file as Base64 in its wrapper is about
// 22 MB).
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

// The length of a page key: 32 lower-case hex digits.
inline constexpr std::size_t kPageKeyLength = 32;

struct Call {
  std::string cmd;
  json args = json::object();
  // Channel arguments: (argument key, channel id), in argument order.
  std::vector<std::pair<std::string, std::uint64_t>> channels;
};

// The key of the page shown in one window, handed to that page's bridge.
// A new one is made for every page load (every "hello"); the one before is
// then void. Main thread only.
class PageKey {
 public:
  // A fresh key; the previous one no longer matches.
  const std::string& renew();
  // True when `message` starts with the current key. Reads only the key's
  // length of text and compares in constant time; false before the first
  // renew.
  bool opens(std::string_view message) const;

 private:
  std::string key_;
};

// Reads the call that follows the key. Refuses, before reading any JSON, a
// message larger than `kMaxMessageBytes` and one nested deeper than
// `veltrane::kMaxJsonDepth` (with `veltrane::json_too_deep_error()`). Fails
// with a short description on malformed text; the caller answers that
// description as the call's error.
veltrane::Result<Call> parse_call(std::string_view text);

// A batch of calls: the text after the key starts with a line break.
inline bool is_batch(std::string_view after_key) { return !after_key.empty() && after_key.front() == '\n'; }

// One call of a batch, as views into the message.
struct BatchCall {
  std::string_view id;    // decimal digits, no leading zero
  std::string_view text;  // the call, for parse_call
};
struct Batch {
  std::string_view mark;  // 1 to 32 characters of [0-9a-z]
  std::vector<BatchCall> calls;
};
// Splits a batch (the text after the key) into its mark and calls without
// reading any call; fails with "malformed command call" unless the mark and
// every line's number are well formed and there is at least one call.
veltrane::Result<Batch> parse_batch(std::string_view after_key);
// The pushed item that carries the answer of a call of a batch; `answer` is
// the text answer_text made.
std::string answer_item(std::string_view mark, std::string_view id, std::string_view answer);

// True when `value` holds arrays or objects nested deeper than `limit`.
// No recursion.
bool nesting_exceeds(const json& value, int limit);

// The answer of a call. Writing never recurses without a bound: a value
// nested deeper than `veltrane::kMaxJsonDepth` becomes a failed answer with
// `veltrane::json_too_deep_error()`.
std::string answer_text(bool ok, const json& payload,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& channel_counts);
// Pushed items; nothing (and the item is not sent) for a value nested
// deeper than `veltrane::kMaxJsonDepth`.
std::optional<std::string> channel_item(std::uint64_t channel, std::uint64_t seq, const json& message);
std::optional<std::string> event_item(std::string_view event, const json& payload);
// Joins serialised items into one batch array.
std::string batch_text(const std::vector<std::string>& items);
// The batches that deliver `items` to the page, in order, one script call
// each. A batch ends after an answer that something other than an answer
// follows: what the page does when a call answers (its promise callbacks,
// which run once the script call that delivered the answer returns) comes
// before what was pushed after that answer. A page that starts listening for
// an event when the listen call answers gets the events emitted after it.
std::vector<std::string> delivery_batches(std::vector<std::string> items);

// The application's own origin, as "scheme://host" or "scheme://host:port"
// (scheme and host in lower case, no default port): <scheme>://localhost
// when the pages come from the embedded assets, or exactly the origin of the
// development address when a development build loads them from there.
struct OwnOrigin {
  std::string text;
};

// <scheme>://localhost.
OwnOrigin scheme_origin(std::string_view scheme);
// The origin of a development address (an http or https URL without user
// information); fails for any other text.
veltrane::Result<OwnOrigin> dev_origin(std::string_view dev_url);
// The origin of a context: that of `dev_url` when one is set, else the
// scheme's. Only one origin is ever our own.
veltrane::Result<OwnOrigin> own_origin(std::string_view scheme, const std::optional<std::string>& dev_url);
// The address of the page `path` (relative to the root) on our origin: below
// `dev_url` when one is set (its path kept), else <scheme>://localhost/<path>.
std::string own_page_url(std::string_view scheme, const std::optional<std::string>& dev_url, std::string_view path);

// True when `uri` belongs to `origin`: the same scheme, host and port, with
// nothing but a path, query or fragment after them (no user information,
// no other port, no longer host name).
bool is_own_origin(std::string_view uri, const OwnOrigin& origin);
// True when `uri` belongs to the application's own origin <scheme>://localhost.
bool is_own_origin(std::string_view uri, std::string_view scheme);
// The content rules (WebKit's content-blocker JSON) that let the top frame
// load documents of `origin` only.
std::string top_frame_rules(const OwnOrigin& origin);
// The same for <scheme>://localhost.
std::string top_frame_rules(std::string_view scheme);

// "scheme://host" of a URI, for log lines that must not carry paths or queries.
std::string origin_of(std::string_view uri);
// Compares two keys in time that does not depend on where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// A fresh per-run key: 32 lower-case hex digits from the system's random source.
std::string make_run_key();

}  // namespace brisel::protocol
