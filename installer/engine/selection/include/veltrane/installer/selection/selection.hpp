#pragma once
// The operator's choice of components: closing a wanted set over the required
// components and their `requires` into an install order, and the core set
// of that order. Committing the choice is the worker stage's
// (worker/commit.hpp): it starts the downloads and the install.
#include <string>
#include <vector>

#include "veltrane/installer/manifest/manifest.hpp"

namespace veltrane::installer {

namespace manifest {

// Starting from every `required` component (manifest order) and then the
// wanted ids (given order), adds each id and, depth first, the ids it
// `requires`, at most 32 links below its starting id; ids already added or
// naming no component are passed over. The result is ordered by (`priority`,
// manifest position), each component placed after those it requires among
// the selected; in a cycle the first remaining one goes first. Pure; never
// fails.
std::vector<std::string> resolve_selection(const Manifest& manifest,
                                           const std::vector<std::string>& wanted);

// Every selected component that is not `background`, with everything it
// requires, transitively (a background component that a core one requires
// included; a required id naming no component is included but not followed).
std::vector<std::string> core_set(const Manifest& manifest, const std::vector<std::string>& selected);

}  // namespace manifest
}  // namespace veltrane::installer
