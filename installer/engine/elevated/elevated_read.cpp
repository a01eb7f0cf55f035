// The helper's reader of task records. The descriptions it gives never
// repeat the input (a task may carry provider keys): they name the member or
// the position at fault, not the value found there.
#include <cstddef>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"

namespace veltrane::installer::elevated {

namespace {

// The JSON reader's message without the text it last read: "parse error at
// line 1, column 7: syntax error ... last read: 'sk-...'" becomes "not JSON
// (line 1, column 7)".
std::string describe_parse_error(const std::string& message) {
  // The depth error carries none of the input, so it is passed on as it is.
  if (message == json_too_deep_error()) return message;
  const auto at = message.find("at line ");
  if (at != std::string::npos) {
    const auto end = message.find(':', at);
    if (end != std::string::npos) return "not JSON (" + message.substr(at + 3, end - at - 3) + ")";
  }
  const auto byte = message.find("at byte ");
  if (byte != std::string::npos) {
    // Only the digits after "at byte " are kept, so "parse error at byte 12: ..." becomes "not
    // JSON (byte 12)".
    std::size_t end = byte + 8;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    return "not JSON (" + message.substr(byte + 3, end - byte - 3) + ")";
  }
  // With neither position marker, none of the reader's message is passed on, since it might quote
  // the input.
  return "not JSON";
}

// The message names the operation and the member but never the value, for example "member 'dir' of
// a keys operation must be a string".
Err wrong_type(std::string_view op, std::string_view member, std::string_view want) {
  return Err{"member '" + std::string(member) + "' of " + std::string(op) + " must be " +
             std::string(want)};
}

// A required member of `op` that must be a string.
Result<std::string> string_member(const json& obj, std::string_view op, const char* name) {
  const auto it = obj.find(name);
  // A missing member and one of the wrong type give different texts, so the helper's "bad task: "
  // reply shows which of the two happened.
  if (it == obj.end()) return Err{std::string(op) + " without member '" + name + "'"};
  if (!it->is_string()) return wrong_type(op, name, "a string");
  return it->get<std::string>();
}

// `owner`: absent or null is none.
Result<std::optional<std::string>> owner_member(const json& obj, std::string_view op) {
  const auto it = obj.find("owner");
  // Absent and null are treated alike, so a writer that puts null for no owner and one that leaves
  // the member out produce the same record.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return wrong_type(op, "owner", "a string or null");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::vector<std::string>> string_array(const json& obj, std::string_view op,
                                              const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end()) return Err{std::string(op) + " without member '" + name + "'"};
  // One element that is not a string fails the whole member, and no partial list is returned.
  if (!it->is_array()) return wrong_type(op, name, "an array of strings");
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_string()) return wrong_type(op, name, "an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<Op> read_op(const json& obj, std::size_t index) {
  // The index is zero-based, so the first entry of `ops` is reported as "operation 0".
  const std::string where = "operation " + std::to_string(index);
  if (!obj.is_object()) return Err{where + " is not an object"};
  const auto kind_it = obj.find("op");
  if (kind_it == obj.end()) return Err{where + " has no member 'op'"};
  if (!kind_it->is_string()) return wrong_type(where, "op", "a string");
  const auto& kind = kind_it->get_ref<const std::string&>();
  // Kinds are matched exactly and are case-sensitive; "Apt" falls through to the unknown-op error.
  if (kind == "apt") {
    auto debs = string_array(obj, "an apt operation", "debs");
    if (!debs) return Err{debs.error()};
    return Op{op::Apt{std::move(*debs)}};
  }
  if (kind == "keys") {
    constexpr std::string_view name = "a keys operation";
    auto dir = string_member(obj, name, "dir");
    if (!dir) return Err{dir.error()};
    auto owner = owner_member(obj, name);
    if (!owner) return Err{owner.error()};
    const auto keys_it = obj.find("keys");
    if (keys_it == obj.end()) return Err{"a keys operation without member 'keys'"};
    if (!keys_it->is_object()) return wrong_type(name, "keys", "an object of strings");
    op::Keys out{std::move(*dir), std::move(*owner), {}};
    for (const auto& [provider, value] : keys_it->items()) {
      if (!value.is_string()) return wrong_type(name, "keys", "an object of strings");
      // Providers are kept in a std::map, so the record holds them sorted by id whatever order the
      // JSON object used.
      out.keys[provider] = value.get<std::string>();
    }
    return Op{std::move(out)};
  }
  if (kind == "place") {
    constexpr std::string_view name = "a place operation";
    auto src = string_member(obj, name, "src");
    if (!src) return Err{src.error()};
    auto dest = string_member(obj, name, "dest");
    if (!dest) return Err{dest.error()};
    auto owner = owner_member(obj, name);
    if (!owner) return Err{owner.error()};
    const auto movable_it = obj.find("movable");
    if (movable_it == obj.end()) return Err{"a place operation without member 'movable'"};
    // Unlike owner, movable has no default: it must be present and be a JSON boolean.
    if (!movable_it->is_boolean()) return wrong_type(name, "movable", "a boolean");
    return Op{op::Place{std::move(*src), std::move(*dest), std::move(*owner),
                        movable_it->get<bool>()}};
  }
  if (kind == "run") {
    auto argv = string_array(obj, "a run operation", "argv");
    if (!argv) return Err{argv.error()};
    return Op{op::Run{std::move(*argv)}};
  }
  // The value itself is not repeated: it is whatever the line held.
  return Err{where + " has an unknown 'op'"};
}

}  // namespace

// Reading stops at the first operation that fails, and its error is returned without any of the
// operations read before it.
Result<Task> read_task(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return Err{describe_parse_error(doc.error())};
  // A top-level array or scalar is rejected here, before `ops` is looked for.
  if (!doc->is_object()) return Err{"a task must be a JSON object"};
  const auto ops_it = doc->find("ops");
  if (ops_it == doc->end()) return Err{"a task without member 'ops'"};
  if (!ops_it->is_array()) return Err{"member 'ops' of a task must be an array"};
  Task task;
  task.ops.reserve(ops_it->size());
  std::size_t index = 0;
  for (const auto& item : *ops_it) {
    auto op = read_op(item, index++);
    if (!op) return Err{op.error()};
    task.ops.push_back(std::move(*op));
  }
  return task;
}

}  // namespace veltrane::installer::elevated
