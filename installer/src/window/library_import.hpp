#pragma once
// The assistant imports of the installer window: the operator's skill and
// agent folders or files copied into the assistants' own folders
// ({claude}/skills, {claude}/agents, and Markdown agents also into
// {home}/.config/opencode/agent).
//
// A copy never runs away or writes outside its destination:
// - a source that contains its destination, lies inside it or is it (after
//   links and ".." are resolved) is refused before anything is copied;
// - nothing in the destination is reached through a link: a link where the
//   copy would put a file or a folder refuses the import (the assistants'
//   folders themselves may be links, as a dotfiles set-up makes them);
// - links below a source are neither followed nor copied, and a walk that
//   meets a folder it is already inside (a bind mount) stops;
// - a folder is copied into a hidden staging folder beside its destination
//   first and moved into place only when all of it was copied, so a copy
//   that fails part-way leaves the destination as it was; a file is copied
//   to a staging file and renamed over its destination;
// - staging left behind by an import that was stopped mid-copy (the program
//   ended or crashed) is removed when the next import into that folder
//   starts; an import holds a lock on the folder while it stages, so the
//   staging of an import under way, in this program or another, is never
//   removed.
//
// Blocking file operations; run them on a worker.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <veltrane/common/result.hpp>

#include "veltrane/installer/machine/dirs.hpp"

namespace veltrane::installer::window {

// Copies a file or a folder tree to `destination` (see above); answers the
// number of files copied. Other files already in a destination folder are
// kept, files of the same relative path replaced.
Result<std::uint64_t> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The name an import gives a source: its last path component when there is
// one and it is UTF-8 text, else `fallback`.
std::string import_name(const std::string& source, const std::string& fallback);

// Copies skill folders or files into {claude}/skills; one line
// "{name} ({n} file(s))" per source, or the first error (followed by
// "; imported before it: " and the lines of the sources copied before it).
Result<std::vector<std::string>> import_skills(const Dirs& dirs, const std::vector<std::string>& sources);

// Copies agent files or folders into {claude}/agents, and Markdown files
// also into {home}/.config/opencode/agent.
Result<std::vector<std::string>> import_agents(const Dirs& dirs, const std::vector<std::string>& sources);

// How long an import waits for a folder that another program holds locked
// (see set_import_lock_wait).
inline constexpr std::chrono::milliseconds kImportLockWait{30000};

// Sets that wait (tests shorten it); kImportLockWait by default.
void set_import_lock_wait(std::chrono::milliseconds wait);

}  // namespace veltrane::installer::window
