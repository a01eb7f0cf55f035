/*
 * Routes each page call of an `rt_…` name to its body and answers it. `invoke_handler` finds the
 * row in the constexpr `kCommands` table through a hash index built once. It then runs
 * `run_command` on the calling thread, or for Async rows moves the call into a task of the
 * application's pool. `run_command` goes through `execute` and turns the Answer into a resolve or
 * reject of the responder. An exception becomes an `internal_error` rejection. Compile-time
 * asserts pin the table's size, its split by kind and its name lengths.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_version.hpp"
#include <brisel/args.hpp>
#include "commands/call.hpp"
#include "commands/errors.hpp"
#include "commands/tool_server_commands.hpp"
#include "destructive_scan.hpp"
#include "local_runtime/chat.hpp"
#include "local_runtime/fleets.hpp"
#include "local_runtime/keys.hpp"
#include "local_runtime/lane_swap.hpp"
#include "local_runtime/lanes.hpp"
#include "local_runtime/lifecycle.hpp"
#include "local_runtime/models.hpp"
#include "local_runtime/settings.hpp"
#include "mobile/commands.hpp"
#include "pairing.hpp"
#include "runtime_state.hpp"
#include "services/service_commands.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::runtime {

using brisel::ArgReader;

// An empty handle from `state<RuntimeState>()` becomes the "shell state is not registered" text.
// That text carries the call's own command name, so the page can see which command hit it.
Result<std::shared_ptr<RuntimeState>> state_of(const Call& c) {
  auto state = c.app.state<RuntimeState>();
  if (!state) return Err{state_missing_error(c.invoke.name)};
  return state;
}

namespace {

// `invoke_handler` only tells Async apart. Inline and Sync rows both run on the calling thread
// before it returns, so those two labels matter only to the counts the asserts check.
enum class Kind {
  Inline,  // body inside the dispatcher, on the main thread
  Sync,    // the command's own function, at once, on the main thread
  Async,   // a task of the application's pool
};

using ReadArgs = void (*)(ArgReader&);

// `name` views a string literal, so the row, and the index keyed on that view, stay valid for the
// whole process.
struct Command {
  std::string_view name;
  Kind kind;
  // The body, which reads its own arguments; null when this build does not
  // hold it yet: then `read_args` reads the arguments the table names (null
  // for none) and the call answers that the body needs `needs`.
  Body body = nullptr;
  // Consulted only when `body` is null. It reads the arguments, so a bad argument is answered
  // before the not_built text.
  ReadArgs read_args = nullptr;
  std::string_view needs;
};

// ----- Bodies held here -----

Answer app_version(Call&) { return ordered_json(std::string(kAppVersion)); }

// The conversion runs inside the callback given to `read`. A conversion that throws yields `{}`,
// so this command resolves whenever the state is managed.
Answer host_snapshot(Call& c) {
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  return (*state)->host_snapshot->read([](const HostSnapshot& s) {
    try {
      return to_snapshot_json(s);
    } catch (const std::exception&) {
      return ordered_json::object();  // never fails: an empty object instead
    }
  });
}

Answer lan_endpoint(Call&) { return ordered_json(rt_lan_endpoint()); }

// One `write` empties the pending list and hands its old contents back, so each PendingRequest
// reaches the page once. For example, three queued requests answer a three-element array, and the
// next call answers `[]` unless new ones arrived meanwhile.
Answer proxy_take_pending(Call& c) {
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  auto taken = (*state)->pending->write([](std::vector<PendingRequest>& list) { return std::exchange(list, {}); });
  ordered_json out = ordered_json::array();
  for (const auto& request : taken) out.push_back(to_json(request));
  return out;
}

// `enabled` is read and checked before the state is looked up. A bad argument is therefore
// answered as an argument error even when the state is missing.
Answer pairing_set_enabled(Call& c) {
  ArgReader r(c.invoke);
  const bool enabled = r.boolean("enabled");
  if (!r.ok()) return Err{r.error()};
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  // The callback returns a copy of the updated PairingState, and the answer is built from that
  // copy after `write` returns.
  const PairingState copy = (*state)->pairing->write([&](PairingState& p) {
    p.enabled = enabled;
    return p;
  });
  return mobile::pairing_answer(copy);
}

Answer pairing_state(Call& c) {
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  return mobile::pairing_answer((*state)->pairing->copy());
}

Answer destructive_scan_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string text = r.string("text");
  if (!r.ok()) return Err{r.error()};
  return destructive_scan_json(text);
}

// Captureless lambdas convert to plain `Body` pointers, which keeps the array constexpr. Row order
// plays no part in lookup, which goes by name only.
constexpr Command kCommands[] = {
    // inline
    {"rt_app_version", Kind::Inline, app_version, nullptr, {}},
    {"rt_host_snapshot", Kind::Inline, host_snapshot, nullptr, {}},
    {"rt_lan_endpoint", Kind::Inline, lan_endpoint, nullptr, {}},
    {"rt_hardware_profile", Kind::Inline, [](Call& c) { return hardware_profile_command(c); }, nullptr, {}},
    {"rt_mcp_status", Kind::Inline, [](Call& c) { return mcp_status_command(c); }, nullptr, {}},
    {"rt_download_cancel", Kind::Inline, [](Call& c) { return download_cancel_command(c); }, nullptr, {}},
    {"rt_proxy_take_pending", Kind::Inline, proxy_take_pending, nullptr, {}},
    {"rt_pairing_set_enabled", Kind::Inline, pairing_set_enabled, nullptr, {}},
    // sync
    {"rt_secret_encrypt", Kind::Sync, [](Call& c) { return secret_encrypt_command(c); }, nullptr, {}},
    {"rt_secret_decrypt", Kind::Sync, [](Call& c) { return secret_decrypt_command(c); }, nullptr, {}},
    {"rt_destructive_scan", Kind::Sync, destructive_scan_command, nullptr, {}},
    {"rt_proxy_resolve", Kind::Sync, [](Call& c) { return proxy_resolve_command(c); }, nullptr, {}},
    {"rt_proxy_chunk", Kind::Sync, [](Call& c) { return proxy_chunk_command(c); }, nullptr, {}},
    {"rt_proxy_status", Kind::Sync, [](Call& c) { return proxy_status_command(c); }, nullptr, {}},
    {"rt_proxy_auth_token", Kind::Sync, [](Call& c) { return proxy_auth_token_command(c); }, nullptr, {}},
    {"rt_proxy_release_port", Kind::Sync, [](Call& c) { return proxy_release_port_command(c); }, nullptr, {}},
    {"rt_pairing_state", Kind::Sync, pairing_state, nullptr, {}},
    {"rt_pairing_rotate", Kind::Sync, [](Call& c) { return mobile::pairing_rotate_command(c); }, nullptr, {}},
    {"rt_revoke_device", Kind::Sync, [](Call& c) { return mobile::revoke_device_command(c); }, nullptr, {}},
    {"rt_mobile_push", Kind::Sync, [](Call& c) { return mobile::mobile_push_command(c); }, nullptr, {}},
    {"rt_local_runtime_chat_cancel", Kind::Sync, [](Call& c) { return local_runtime::local_runtime_chat_cancel(c); },
     nullptr, {}},
    // async
    {"rt_mobile_push_part", Kind::Async, [](Call& c) { return mobile::mobile_push_part_command(c); }, nullptr, {}},
    {"rt_download_to_file", Kind::Async, [](Call& c) { return download_to_file_command(c); }, nullptr, {}},
    {"rt_mcp_connect", Kind::Async, [](Call& c) { return mcp_connect_command(c); }, nullptr, {}},
    {"rt_mcp_list_tools", Kind::Async, [](Call& c) { return mcp_list_tools_command(c); }, nullptr, {}},
    {"rt_mcp_call_tool", Kind::Async, [](Call& c) { return mcp_call_tool_command(c); }, nullptr, {}},
    {"rt_mcp_disconnect", Kind::Async, [](Call& c) { return mcp_disconnect_command(c); }, nullptr, {}},
    {"rt_local_runtime_status", Kind::Async, [](Call& c) { return local_runtime::local_runtime_status(c); },
     nullptr, {}},
    {"rt_local_runtime_start", Kind::Async, [](Call& c) { return local_runtime::local_runtime_start(c); }, nullptr, {}},
    {"rt_local_runtime_stop", Kind::Async, [](Call& c) { return local_runtime::local_runtime_stop(c); }, nullptr, {}},
    {"rt_local_runtime_models_dir", Kind::Async, [](Call& c) { return local_runtime::local_runtime_models_dir(c); },
     nullptr, {}},
    {"rt_local_runtime_set_models_dir", Kind::Async,
     [](Call& c) { return local_runtime::local_runtime_set_models_dir(c); }, nullptr, {}},
    {"rt_local_runtime_list_models", Kind::Async, [](Call& c) { return local_runtime::list_models(c); }, nullptr, {}},
    {"rt_local_runtime_delete_model", Kind::Async, [](Call& c) { return local_runtime::delete_model(c); }, nullptr,
     {}},
    {"rt_local_runtime_download_model", Kind::Async, [](Call& c) { return local_runtime::download_model(c); },
     nullptr, {}},
    {"rt_local_runtime_download_bundle", Kind::Async, [](Call& c) { return local_runtime::download_bundle(c); },
     nullptr, {}},
    {"rt_local_runtime_verify_bundle", Kind::Async, [](Call& c) { return local_runtime::verify_bundle(c); }, nullptr,
     {}},
    {"rt_local_runtime_chat", Kind::Async, [](Call& c) { return local_runtime::local_runtime_chat(c); }, nullptr, {}},
    {"rt_local_runtime_chat_stream", Kind::Async,
     [](Call& c) { return local_runtime::local_runtime_chat_stream(c); }, nullptr, {}},
    {"rt_daemon_status", Kind::Async, [](Call& c) { return local_runtime::daemon_status_document(c); }, nullptr, {}},
    {"rt_lane_upsert", Kind::Async, [](Call& c) { return local_runtime::lane_upsert(c); }, nullptr, {}},
    {"rt_lane_remove", Kind::Async, [](Call& c) { return local_runtime::lane_remove(c); }, nullptr, {}},
    {"rt_lane_rename", Kind::Async, [](Call& c) { return local_runtime::lane_rename(c); }, nullptr, {}},
    {"rt_lane_color", Kind::Async, [](Call& c) { return local_runtime::lane_color(c); }, nullptr, {}},
    {"rt_lane_colors", Kind::Async, [](Call& c) { return local_runtime::lane_colors(c); }, nullptr, {}},
    {"rt_lane_action", Kind::Async, [](Call& c) { return local_runtime::lane_action(c); }, nullptr, {}},
    {"rt_lane_set_model", Kind::Async, [](Call& c) { return local_runtime::lane_set_model(c); }, nullptr, {}},
    {"rt_lane_log", Kind::Async, [](Call& c) { return local_runtime::lane_log(c); }, nullptr, {}},
    {"rt_fleets_list", Kind::Async, [](Call& c) { return local_runtime::fleets_list(c); }, nullptr, {}},
    {"rt_fleet_save", Kind::Async, [](Call& c) { return local_runtime::fleet_save(c); }, nullptr, {}},
    {"rt_fleet_delete", Kind::Async, [](Call& c) { return local_runtime::fleet_delete(c); }, nullptr, {}},
    {"rt_fleet_activate", Kind::Async, [](Call& c) { return local_runtime::fleet_activate(c); }, nullptr, {}},
    {"rt_app_policy_get", Kind::Async, [](Call& c) { return local_runtime::app_policy_get(c); }, nullptr, {}},
    {"rt_app_policy_set", Kind::Async, [](Call& c) { return local_runtime::app_policy_set(c); }, nullptr, {}},
    {"rt_setpoints_get", Kind::Async, [](Call& c) { return local_runtime::setpoints_get(c); }, nullptr, {}},
    {"rt_setpoints_set", Kind::Async, [](Call& c) { return local_runtime::setpoints_set(c); }, nullptr, {}},
    {"rt_admin_feedback", Kind::Async, [](Call& c) { return local_runtime::admin_feedback(c); }, nullptr, {}},
    {"rt_admin_keys_list", Kind::Async, [](Call& c) { return local_runtime::admin_keys_list(c); }, nullptr, {}},
    {"rt_admin_keys_set", Kind::Async, [](Call& c) { return local_runtime::admin_keys_set(c); }, nullptr, {}},
    {"rt_admin_keys_probe", Kind::Async, [](Call& c) { return local_runtime::admin_keys_probe(c); }, nullptr, {}},
    {"rt_metrics_get", Kind::Async, [](Call& c) { return local_runtime::metrics_get(c); }, nullptr, {}},
    {"rt_receipts_list", Kind::Async, [](Call& c) { return local_runtime::receipts_list(c); }, nullptr, {}},
};

// Bounds checked by the assert below: "rt_lane_log" has 11 bytes and
// "rt_local_runtime_download_bundle" has 32. A new name outside them fails the build until these
// change.
constexpr std::size_t kMinNameLength = 11;
constexpr std::size_t kMaxNameLength = 32;

constexpr std::size_t count_of(Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return c.kind == kind; }));
}
// Adding or removing a row breaks the build until these counts are updated to the new split by
// kind.
static_assert(std::size(kCommands) == 62);
static_assert(count_of(Kind::Inline) == 8 && count_of(Kind::Sync) == 13 && count_of(Kind::Async) == 41);
// Each row needs a name within the bounds, which `find_command` relies on to reject other names
// early. It also needs a body or a `needs` text for the not_built answer.
static_assert(std::all_of(std::begin(kCommands), std::end(kCommands), [](const Command& c) {
  return c.name.size() >= kMinNameLength && c.name.size() <= kMaxNameLength && (c.body || !c.needs.empty());
}));

// Returns the row whose name equals `name` byte for byte, or null. For example, "rt_x" (4 bytes)
// returns null before the map is touched, while "rt_app_versionX" passes the length check and then
// misses in the map.
const Command* find_command(std::string_view name) {
  // Every name of the table has a length in this range; others need no lookup.
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  // Built on the first lookup with thread-safe static initialization. The map is allocated with
  // `new` and never freed, so no destructor runs for it at exit.
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const Command*>();
    for (const auto& command : kCommands) map->emplace(command.name, &command);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// With a body, the body reads its own arguments and its Answer is returned untouched. Without one,
// the table's reader runs first, so a call with bad arguments gets the argument error and only a
// call that passes gets the not_built text.
Answer execute(const Command& command, Call& call) {
  if (command.body) return command.body(call);
  ArgReader r(call.invoke);
  if (command.read_args) command.read_args(r);
  if (!r.ok()) return Err{r.error()};
  return Err{not_built_error(call.invoke.name, command.needs)};
}

// `body_failed_error` allocates a new string and can throw, so the rejection itself is wrapped.
// Nothing can leave this noexcept function, which is called from catch handlers.
void reject_quietly(brisel::Invoke& invoke, std::string_view command, const char* what) noexcept {
  try {
    invoke.responder.reject(body_failed_error(command, what));
  } catch (...) {
    // Out of memory even for the message: the responder, when it goes, still
    // rejects the call with its own text.
  }
}

// Runs one call and answers it. The last boundary: nothing thrown by a body
// leaves here, and every call gets its answer.
void run_command(const Command& command, brisel::Invoke& invoke, const brisel::AppHandle& app) noexcept {
  // Building the Call, running the body and sending the answer all sit inside the try. A throw at
  // any of these steps therefore ends in `reject_quietly` instead of leaving a noexcept function,
  // which would terminate the process.
  try {
    Call call{invoke, app};
    Answer answer = execute(command, call);
    if (answer) {
      invoke.responder.resolve(brisel::json(std::move(*answer)));
    } else {
      invoke.responder.reject(std::move(answer.error()));
    }
  } catch (const std::exception& e) {
    reject_quietly(invoke, command.name, e.what());
  } catch (...) {
    reject_quietly(invoke, command.name, "unknown exception");
  }
}

}  // namespace

// Returns false only for a name outside the table, which leaves the answer to the shell. Every
// name found is answered here or by its task.
bool invoke_handler(brisel::Invoke& call, brisel::AppHandle& app) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  // The task captures the row pointer (static storage), the moved Invoke and a copy of the handle.
  // It is `mutable` because `run_command` takes the Invoke by non-const reference. After the move,
  // the caller's `call` must not be used.
  if (command->kind == Kind::Async) {
    // The call, with its one-shot responder, moves into the task. Should the
    // application be gone, the task is dropped with the call and its
    // responder rejects it.
    app.spawn([command, moved = std::move(call), app]() mutable { run_command(*command, moved, app); });
  } else {
    run_command(*command, call, app);
  }
  return true;
}

}  // namespace veltrane::runtime
