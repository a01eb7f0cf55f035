#include "bridge_protocol.hpp"

#include <array>

#include <veltrane/common/json.hpp>
#include <veltrane/common/random.hpp>

#include "brisel/invoke.hpp"

namespace brisel::protocol {

veltrane::Result<Call> parse_call(std::string_view text) {
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return veltrane::Err{"malformed command call"};
  Call call;
  auto key = doc.find("key");
  auto cmd = doc.find("cmd");
  if (key == doc.end() || !key->is_string()) return veltrane::Err{"malformed command call"};
  if (cmd == doc.end() || !cmd->is_string()) return veltrane::Err{"malformed command call"};
  call.key = key->get<std::string>();
  call.cmd = cmd->get<std::string>();
  auto args = doc.find("args");
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return veltrane::Err{"the command's arguments must be a JSON object"};
    call.args = std::move(*args);
  }
  for (const auto& [name, value] : call.args.items()) {
    if (!value.is_object() || value.size() != 1) continue;
    auto marker = value.find(kChannelMarker);
    if (marker == value.end() || !marker->is_number_unsigned()) continue;
    call.channels.emplace_back(name, marker->get<std::uint64_t>());
  }
  return call;
}

std::string answer_text(bool ok, const json& payload,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& channel_counts) {
  json counts = json::object();
  for (const auto& [id, n] : channel_counts) counts[std::to_string(id)] = n;
  json answer = {{"ok", ok}, {"v", payload}, {"ch", std::move(counts)}};
  return veltrane::dump_json(answer);
}

std::string channel_item(std::uint64_t channel, std::uint64_t seq, const json& message) {
  return veltrane::dump_json(json{{"t", "c"}, {"id", channel}, {"s", seq}, {"p", message}});
}

std::string event_item(std::string_view event, const json& payload) {
  return veltrane::dump_json(json{{"t", "e"}, {"n", event}, {"p", payload}});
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

bool is_own_origin(std::string_view uri, std::string_view scheme) {
  if (scheme.empty()) return false;
  if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return false;
  uri.remove_prefix(scheme.size());
  constexpr std::string_view host = "://localhost";
  if (uri.substr(0, host.size()) != host) return false;
  uri.remove_prefix(host.size());
  // The authority ends here: nothing but a path, query or fragment may follow
  // (no port, no "localhost.evil", no user information).
  return uri.empty() || uri[0] == '/' || uri[0] == '?' || uri[0] == '#';
}

std::string origin_of(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) {
    auto colon = uri.find(':');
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
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string make_run_key() {
  std::array<unsigned char, 16> raw{};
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
