#pragma once
// The framework's ready-made command sets: the built-in sets it adds itself
// (app, event, path, ...) and the seven extensions an application may
// register (shell, fs, store, os, dialog, notification, http), each with its
// page script. Every "plugin:" call reaches these only after the access
// table let it through (brisel/permissions.hpp); the handlers then apply the
// scopes the table granted.
//
// Commands without a handler here answer "Command {name} not found".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <veltrane/common/result.hpp>

#include "brisel/app.hpp"
#include "brisel/context.hpp"

namespace brisel::plugins {

// Answers a dialog instead of showing one (a test seam): `kind` is "open",
// "save" or "message", `args` the call's arguments. For open and save the
// answer is what the page gets (a path, a list of paths, or null); for a
// message it is ignored.
using DialogSeam = std::function<json(const std::string& kind, const json& args)>;

struct Options {
  // The application identifier, which places the application's directories.
  std::string identifier;
  // The application's name, as desktop notices name their sender.
  std::string app_name;
  // Test seams; the shipped programs set none.
  DialogSeam dialog;
  std::string extra_roots_pem;          // PEM roots trusted besides the built-in ones
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries for the HTTP extension
};

// The seven extensions, in the order an application registers them: shell,
// fs, store, os, dialog, notification, http.
std::vector<Extension> standard_extensions(const Options& options);

// The dialog extension alone, for an application that registers no other
// (file and folder choosers, message boxes; its page script adds
// window.__BRISEL__.dialog and routes the page's alert and confirm to it).
// What the user picks is added to a file-system scope of its own.
Extension dialog_extension(const Options& options);

// The built-in command sets, answered from the context (name, version,
// identifier, directories).
std::vector<Extension> builtin_command_sets(const Context& context);

// The framework's core script: completes window.__BRISEL__ with the
// built-in namespaces. Injected right after the page bridge.
const char* core_script();

// The application's directories and the user's, by name ("appData",
// "download", ...) or by the framework's number (1 audio ... 23 template).
veltrane::Result<std::filesystem::path> resolve_directory(const json& which, const std::string& identifier);

}  // namespace brisel::plugins
