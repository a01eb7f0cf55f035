#pragma once
// The text that travels between the page's injected script and the native
// side, as plain functions over values (no GTK), so it can be tested alone.
//
// Page to native, one call:
//   {"key": <per-run key>, "cmd": <name>, "args": <object>}
// where a channel among the top-level arguments appears as
//   {"__brisel_channel__": <id>}.
// Native to page, the answer of a call (through the message's reply):
//   {"ok": true|false, "v": <value or error string>, "ch": {"<id>": <messages sent>}}
// and pushed items, delivered in batches (a JSON array of items):
//   {"t": "c", "id": <channel>, "s": <seq>, "p": <message>}   channel message
//   {"t": "e", "n": <event name>, "p": <payload>}              event
// The page holds an answer back until every channel it names has delivered
// the counted messages, so messages come first even when the answer travels
// a faster path.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <veltrane/common/result.hpp>

namespace brisel::protocol {

using json = nlohmann::ordered_json;

struct Call {
  std::string key;
  std::string cmd;
  json args = json::object();
  // Channel arguments: (argument key, channel id), in argument order.
  std::vector<std::pair<std::string, std::uint64_t>> channels;
};

// Reads one call. Fails with a short description on malformed text; the
// caller answers that description as the call's error.
veltrane::Result<Call> parse_call(std::string_view text);

std::string answer_text(bool ok, const json& payload,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& channel_counts);
std::string channel_item(std::uint64_t channel, std::uint64_t seq, const json& message);
std::string event_item(std::string_view event, const json& payload);
// Joins serialised items into one batch array.
std::string batch_text(const std::vector<std::string>& items);

// True when `uri` belongs to the application's own origin <scheme>://localhost.
bool is_own_origin(std::string_view uri, std::string_view scheme);
// "scheme://host" of a URI, for log lines that must not carry paths or queries.
std::string origin_of(std::string_view uri);
// Compares two keys in time that does not depend on where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// A fresh per-run key: 32 lower-case hex digits from the system's random source.
std::string make_run_key();

}  // namespace brisel::protocol
