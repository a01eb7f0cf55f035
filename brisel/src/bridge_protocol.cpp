/*
 * Carries the text protocol between the page and the application. It parses command calls and
 * batches of them, writes answers, channel messages and events as JSON items grouped for delivery,
 * and decides which URLs belong to the application's own origin. PageKey::opens tells whether a
 * message starts with the current random run key, comparing through keys_equal. Outgoing values
 * are checked with nesting_exceeds so nothing deeper than the JSON depth limit is written. Such a
 * value yields nothing, or an error answer in answer_text.
 */
#include "bridge_protocol.hpp"

#include <array>
#include <cctype>
#include <vector>

#include <veltrane/common/json.hpp>
#include <veltrane/common/random.hpp>

#include "brisel/config.hpp"
#include "brisel/invoke.hpp"

namespace brisel::protocol {

const std::string& PageKey::renew() {
  key_ = make_run_key();
  return key_;
}

// An empty key opens no message. Only the leading key-sized part is compared; the rest is the
// message proper.
bool PageKey::opens(std::string_view message) const {
  if (key_.empty() || message.size() < key_.size()) return false;
  return keys_equal(message.substr(0, key_.size()), key_);
}

veltrane::Result<Call> parse_call(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    // The limit is shown in whole MiB, shifted down by 20 bits, so any fraction is dropped from
    // the text.
    return veltrane::Err{"the command call is larger than " + std::to_string(kMaxMessageBytes >> 20) + " MiB"};
  }
  auto parsed = veltrane::parse_ordered_json(text);
  if (!parsed) {
    // The depth error is passed on unchanged; every other parse failure shares one generic text.
    if (parsed.error() == veltrane::json_too_deep_error()) return veltrane::Err{parsed.error()};
    return veltrane::Err{"malformed command call"};
  }
  json& doc = *parsed;
  if (!doc.is_object()) return veltrane::Err{"malformed command call"};
  Call call;
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return veltrane::Err{"malformed command call"};
  call.cmd = cmd->get<std::string>();
  auto args = doc.find("args");
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return veltrane::Err{"the command's arguments must be a JSON object"};
    call.args = std::move(*args);
  }
  // A channel argument is a one-member object whose only member is the channel marker holding an
  // unsigned number. It is recorded as the argument name and that number; any other shape stays an
  // ordinary argument.
  for (const auto& [name, value] : call.args.items()) {
    if (!value.is_object() || value.size() != 1) continue;
    auto marker = value.find(kChannelMarker);
    if (marker == value.end() || !marker->is_number_unsigned()) continue;
    call.channels.emplace_back(name, marker->get<std::uint64_t>());
  }
  return call;
}

veltrane::Result<Batch> parse_batch(std::string_view after_key) {
  const veltrane::Err malformed{std::string("malformed command call")};
  // After the leading character, the first line is the batch mark, then one "id:payload" line per
  // call. For example, "k7\n1:{...}\n2:{...}" gives mark "k7" and calls 1 and 2. A trailing
  // newline makes an empty last line, which has no colon and fails the batch.
  if (!is_batch(after_key)) return malformed;
  after_key.remove_prefix(1);
  Batch batch;
  auto line_end = after_key.find('\n');
  batch.mark = after_key.substr(0, line_end);
  // The mark is 1 to 32 lowercase letters or digits, which lets answer_item copy it into JSON
  // without escaping.
  if (batch.mark.empty() || batch.mark.size() > 32) return malformed;
  for (char c : batch.mark) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return malformed;
  }
  while (line_end != std::string_view::npos) {
    after_key.remove_prefix(line_end + 1);
    line_end = after_key.find('\n');
    const std::string_view line = after_key.substr(0, line_end);
    const auto colon = line.find(':');
    // The page numbers its calls from 1: at most 15 digits, no leading zero.
    if (colon == std::string_view::npos || colon == 0 || colon > 15 || line[0] == '0') return malformed;
    for (std::size_t i = 0; i < colon; ++i) {
      if (line[i] < '0' || line[i] > '9') return malformed;
    }
    // The payload is everything after the first colon, including any colons it contains.
    batch.calls.push_back(BatchCall{line.substr(0, colon), line.substr(colon + 1)});
  }
  if (batch.calls.empty()) return malformed;
  return batch;
}

std::string answer_item(std::string_view mark, std::string_view id, std::string_view answer) {
  std::string out;
  out.reserve(mark.size() + id.size() + answer.size() + 32);
  out += "{\"t\":\"a\",\"b\":\"";
  out += mark;  // letters and digits only (parse_batch)
  out += "\",\"i\":";
  out += id;
  out += ",\"a\":";
  out += answer;
  out += '}';
  return out;
}

bool nesting_exceeds(const json& value, int limit) {
  // Only containers count toward depth. With limit 2, [[1]] passes but [[[1]]] exceeds: its
  // innermost array sits at depth 2, and 2 + 1 > 2.
  if (!value.is_structured()) return false;  // the common case: nothing to walk
  // Depth-first over the containers, with the depth of each kept beside it.
  std::vector<std::pair<const json*, int>> stack;
  stack.emplace_back(&value, 0);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

namespace {

// `{"t":...,<head>"<name>":<value>}` without copying the value; nothing
// when the value is too deep to write. `name` is one of this file's own
// member names, which need no escaping.
std::optional<std::string> with_value(std::string head, std::string_view name, const json& value,
                                      std::string_view tail) {
  if (nesting_exceeds(value, veltrane::kMaxJsonDepth)) return std::nullopt;
  head += '"';
  head += name;
  head += "\":";
  head += veltrane::dump_json(value);
  head += tail;
  return head;
}

}  // namespace

std::string answer_text(bool ok, const json& payload,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& channel_counts) {
  // Channel counts become an object keyed by decimal channel ids. For example, ok with payload 5
  // and counts {(3,2)} gives {"ok":true,"v":5,"ch":{"3":2}}.
  std::string tail = ",\"ch\":{}}";
  if (!channel_counts.empty()) {
    json counts = json::object();
    for (const auto& [id, n] : channel_counts) counts[std::to_string(id)] = n;
    tail = ",\"ch\":" + veltrane::dump_json(counts) + "}";
  }
  auto text = with_value(ok ? "{\"ok\":true," : "{\"ok\":false,", "v", payload, tail);
  if (text) return *std::move(text);
  // A payload too deep to write is replaced by a failed answer holding the depth error text, with
  // the channel counts kept.
  return "{\"ok\":false,\"v\":" + veltrane::dump_json(json(veltrane::json_too_deep_error())) + tail;
}

std::optional<std::string> channel_item(std::uint64_t channel, std::uint64_t seq, const json& message) {
  return with_value("{\"t\":\"c\",\"id\":" + std::to_string(channel) + ",\"s\":" + std::to_string(seq) + ",",
                    "p", message, "}");
}

std::optional<std::string> event_item(std::string_view event, const json& payload) {
  return with_value("{\"t\":\"e\",\"n\":" + veltrane::dump_json(json(std::string(event))) + ",", "p", payload,
                    "}");
}

std::string batch_text(const std::vector<std::string>& items) {
  std::size_t total = 2;
  for (const auto& item : items) total += item.size() + 1;
  std::string out;
  out.reserve(total);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  out += ']';
  return out;
}

// A batch closes at the end of the items and after any answer not followed by another answer.
// Channel, answer, answer, event, channel gives "[c,a,a]" and "[e,c]". No items give no batches.
std::vector<std::string> delivery_batches(std::vector<std::string> items) {
  const auto is_answer = [](const std::string& item) { return item.starts_with("{\"t\":\"a\","); };
  std::vector<std::string> batches;
  std::vector<std::string> batch;
  for (std::size_t i = 0; i < items.size(); ++i) {
    batch.push_back(std::move(items[i]));
    const bool answer = is_answer(batch.back());
    if (i + 1 == items.size() || (answer && !is_answer(items[i + 1]))) {
      batches.push_back(batch_text(batch));
      batch.clear();
    }
  }
  return batches;
}

OwnOrigin scheme_origin(std::string_view scheme) {
  return OwnOrigin{std::string(scheme) + "://localhost"};
}

veltrane::Result<OwnOrigin> dev_origin(std::string_view dev_url) {
  auto url = parse_http_url(dev_url);
  if (!url) return veltrane::Err{"the development address is not an http or https URL without user information"};
  std::string host = url->host;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string text = url->scheme + "://" + host;
  // WebKit leaves a scheme's default port out of the addresses it reports.
  const std::uint16_t default_port = url->scheme == "https" ? 443 : 80;
  if (url->port && *url->port != default_port) text += ":" + std::to_string(*url->port);
  return OwnOrigin{std::move(text)};
}

veltrane::Result<OwnOrigin> own_origin(std::string_view scheme, const std::optional<std::string>& dev_url) {
  // A development address takes precedence over the scheme.
  if (dev_url) return dev_origin(*dev_url);
  if (scheme.empty()) return veltrane::Err{"no scheme for the application's own origin"};
  return scheme_origin(scheme);
}

std::string own_page_url(std::string_view scheme, const std::optional<std::string>& dev_url, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!dev_url) return std::string(scheme) + "://localhost/" + std::string(path);
  std::string base = *dev_url;
  // The page goes below the address's path; a query or fragment of the
  // address itself is dropped.
  const auto sep = base.find("://");
  const auto tail = base.find_first_of("?#", sep == std::string::npos ? 0 : sep + 3);
  if (tail != std::string::npos) base.erase(tail);
  if (sep != std::string::npos && base.find('/', sep + 3) == std::string::npos) base += '/';
  if (base.empty() || base.back() != '/') base += '/';
  return base + std::string(path);
}

bool is_own_origin(std::string_view uri, const OwnOrigin& origin) {
  const std::string_view own = origin.text;
  // An origin without "://" matches nothing, so an empty or malformed origin accepts no URI.
  if (own.empty() || own.find("://") == std::string_view::npos) return false;
  if (uri.size() < own.size() || uri.substr(0, own.size()) != own) return false;
  uri.remove_prefix(own.size());
  // The authority ends here: nothing but a path, query or fragment may follow
  // (no other port, no "localhost.evil", no user information).
  return uri.empty() || uri[0] == '/' || uri[0] == '?' || uri[0] == '#';
}

bool is_own_origin(std::string_view uri, std::string_view scheme) {
  if (scheme.empty()) return false;
  return is_own_origin(uri, scheme_origin(scheme));
}

std::string top_frame_rules(const OwnOrigin& origin) {
  // Scheme names hold letters, digits, "+", "-" and "."; hosts letters,
  // digits, "-", "." and, for IPv6, brackets. Every character that means
  // something in a rule's pattern is escaped (a backslash, itself escaped
  // for JSON).
  std::string pattern = "^";
  for (char c : origin.text) {
    if (std::string_view(".+[]()?*^$|{}").find(c) != std::string_view::npos) pattern += "\\\\";
    pattern += c;
  }
  pattern += "/";
  const std::string top_document = R"("resource-type":["document"],"load-context":["top-frame"])";
  // Two rules, in order: block every top-frame document, then lift that block for URLs matching
  // the origin followed by "/". The second rule must come last because ignore-previous-rules acts
  // only on rules listed before it.
  return R"([{"trigger":{"url-filter":".*",)" + top_document + R"(},"action":{"type":"block"}},)" +
         R"({"trigger":{"url-filter":")" + pattern + R"(",)" + top_document +
         R"(},"action":{"type":"ignore-previous-rules"}}])";
}

std::string top_frame_rules(std::string_view scheme) { return top_frame_rules(scheme_origin(scheme)); }

std::string origin_of(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) {
    auto colon = uri.find(':');
    // Without "://", the scheme with its colon is the origin, so "about:blank" gives "about:".
    // Text with no colon at all is returned whole.
    return std::string(colon == std::string_view::npos ? uri : uri.substr(0, colon + 1));
  }
  auto end = uri.find_first_of("/?#", sep + 3);
  std::string_view origin = uri.substr(0, end);
  // Drop user information, which may hold a password.
  auto at = origin.find('@', sep + 3);
  if (at != std::string_view::npos) {
    return std::string(origin.substr(0, sep + 3)) + std::string(origin.substr(at + 1));
  }
  return std::string(origin);
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte is visited wherever the difference lies, so the time depends only on the length.
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string make_run_key() {
  std::array<unsigned char, 16> raw{};
  // The 16 random bytes become 32 lowercase hex digits.
  veltrane::random_bytes(raw.data(), raw.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char c : raw) {
    key += hex[c >> 4];
    key += hex[c & 15];
  }
  return key;
}

}  // namespace brisel::protocol
