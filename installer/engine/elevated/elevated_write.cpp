// The installer's side of the task line: members in the record's own order.
#include <type_traits>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/elevated/elevated_task.hpp"

namespace veltrane::installer::elevated {

namespace {

// No owner is written as JSON null, which read_task's owner_member turns back into none.
ordered_json owner_value(const std::optional<std::string>& owner) {
  return owner ? ordered_json(*owner) : ordered_json(nullptr);
}

ordered_json op_json(const Op& op) {
  // The last branch handles op::Run, the one alternative of Op left after the first three.
  return std::visit(
      [](const auto& o) -> ordered_json {
        using T = std::decay_t<decltype(o)>;
        // Because ordered_json keeps members in insertion order, setting "op" first makes it the
        // first member of every operation on the line.
        ordered_json out = ordered_json::object();
        if constexpr (std::is_same_v<T, op::Apt>) {
          out["op"] = "apt";
          out["debs"] = o.debs;
        } else if constexpr (std::is_same_v<T, op::Keys>) {
          out["op"] = "keys";
          out["dir"] = o.dir;
          out["owner"] = owner_value(o.owner);
          ordered_json keys = ordered_json::object();
          // std::map already holds the providers in ascending byte order.
          for (const auto& [provider, key] : o.keys) keys[provider] = key;
          out["keys"] = std::move(keys);
        } else if constexpr (std::is_same_v<T, op::Place>) {
          out["op"] = "place";
          out["src"] = o.src;
          out["dest"] = o.dest;
          out["owner"] = owner_value(o.owner);
          out["movable"] = o.movable;
        } else {
          out["op"] = "run";
          out["argv"] = o.argv;
        }
        return out;
      },
      op);
}

}  // namespace

// The result has no trailing line feed; elevated_helper_call adds "\n" before writing it to the
// helper's input.
std::string write_task(const Task& task) {
  ordered_json ops = ordered_json::array();
  for (const Op& op : task.ops) ops.push_back(op_json(op));
  ordered_json root = ordered_json::object();
  root["ops"] = std::move(ops);
  return dump_json(root);
}

}  // namespace veltrane::installer::elevated
