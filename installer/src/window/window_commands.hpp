#pragma once
// The installer window's thirteen commands: the page drives the engine
// through them. `invoke_handler` takes one call from the framework, reads its
// arguments (brisel's rules and texts), takes the managed engine where the
// command needs one, and runs the command as a task on the framework's pool,
// which answers when done. Other names are left to the framework ("Command
// {name} not found").
//
// Display-free: the window steps of `set_mini` go through the application
// handle, so the commands run the same under the headless runtime.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <brisel/app.hpp>
#include <veltrane/common/result.hpp>

#include "veltrane/installer/core/engine.hpp"
#include "window/library_import.hpp"

namespace veltrane::installer::window {

// The command names, as the page calls them.
inline constexpr const char* kCommandNames[] = {
    "boot",       "prefetch",      "deselect",      "commit", "snapshot", "disk_for", "save_keys",
    "save_mission", "import_skills", "import_agents", "launch", "open_path", "set_mini",
};

// The application's command handler (brisel::InvokeHandler).
bool invoke_handler(brisel::Invoke& call, brisel::AppHandle& app);

// The early downloads of a selection: every component of the resolved
// selection whose `prefetch` flag is set gets its jobs, and those whose
// source is remote are started (once). Nothing waits for them.
void prefetch(const std::shared_ptr<Engine>& engine, const std::vector<std::string>& ids);

// {"freeGb": number or null, "totalGb": number or null} for a path.
brisel::json disk_for(const std::string& path);

// The imports (import_skills, import_agents): see library_import.hpp.

// The compact corner mode of a window, on or off (see the page's pill): its
// steps in turn, ending at the first that fails. When `replaced` answers true
// between two steps (a later call has been made), the rest is left to that
// call. The `set_mini` command takes its calls one at a time, the last one
// made winning (see MiniSwitches).
Result<void> set_mini(const brisel::WindowHandle& window, bool on, const std::function<bool()>& replaced = {});

}  // namespace veltrane::installer::window
