#pragma once
// Expansion of the `{…}` placeholders in manifest strings (destinations,
// command lines, file paths, launch candidates).
#include <string>
#include <string_view>

#include "veltrane/installer/machine/dirs.hpp"

namespace veltrane::installer::paths {

// A text of exactly "~", or one beginning with "~/", starts with the home
// folder instead of the tilde. Then, one after the other and each over the
// whole current text: {home}, {data}, {config}, {cache}, {models}, {payload},
// {localAppData}, {appData}, {programFiles}, {os}, {arch}. A value inserted by
// one step goes through the later steps, never the earlier ones. Any other
// braces stay as written; matching is exact and case-sensitive. Never fails.
std::string expand_placeholders(std::string_view text, const Dirs& dirs);

}  // namespace veltrane::installer::paths
