#pragma once
// Which downloads the page may make, and where they go: display-free parts
// of the download guard (downloads.hpp), so they can be tested alone.
#include <filesystem>
#include <string>
#include <string_view>

#include <veltrane/common/result.hpp>

#include "bridge_protocol.hpp"

namespace brisel::downloads {

// True for an address the application's own page may download: one of our
// own origin, or a blob: URL that a page of our origin made (its save
// fallback).
bool is_own_download(std::string_view uri, std::string_view scheme);
// The same for the origin `origin`.
bool is_own_download(std::string_view uri, const protocol::OwnOrigin& origin);

// A plain file name from the name a response or page suggests: no folder
// part, no control characters (C0, DEL, C1), no leading dots (no hidden
// files), at most 200 bytes; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// Creates an empty file in `dir` under `name`, or, when that name is taken,
// under "stem (1).ext", "stem (2).ext", ...: never an existing file, never
// through a link. Returns the path of the new file, which the caller then
// fills.
veltrane::Result<std::filesystem::path> reserve_fresh_file(const std::filesystem::path& dir, std::string_view name);

}  // namespace brisel::downloads
