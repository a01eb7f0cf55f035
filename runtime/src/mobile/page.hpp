#pragma once
// The phone page: a file `engine-host/mobile.html` looked up anew for every
// request, else the copy built into the program.
//
// Lookup: for each base folder in turn (by default the working directory,
// the folder of the running executable and that folder's parent), the
// candidates "engine-host/mobile.html", "../engine-host/mobile.html" and
// "../../engine-host/mobile.html". The first one that is a regular file
// (links followed), is owned by root or the running user, is writable by
// neither group nor others, and can be read whole wins; its bytes are served
// unchanged. A candidate that fails any of these is passed over.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::runtime::mobile {

// The copy built into the program.
std::string_view built_in_page();

// The default base folders, skipping any that cannot be determined.
std::vector<std::filesystem::path> default_page_bases();

// The page's bytes for one request.
std::string load_mobile_html(const std::vector<std::filesystem::path>& bases);

}  // namespace veltrane::runtime::mobile
