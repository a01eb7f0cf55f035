#pragma once
// The operator's choice of components: closing a wanted set over the required
// components and their `requires` into an install order, committing it once
// (core set, order, initial phases, downloads, worker), and dropping the
// downloads of a component that is unticked before the commit.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"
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

namespace engine {

// Commits the selection once: stores the models folder when one is given and
// not blank (trimmed, not expanded), resolves the ids, drops the jobs of
// components left out, stores the core set and the order (core ids first),
// sets every manifest component to queued ("Queued") or skipped ("Not
// selected"), creates and starts every job of the order (background when not
// in the core), and hands the order to the install worker
// (EngineOptions::start_worker: engine::spawn_worker unless the engine was
// built with another). A second call fails with "Install already
// started" and changes nothing.
Result<void> commit_selection(const std::shared_ptr<Engine>& engine,
                              const std::vector<std::string>& wanted,
                              const std::optional<std::string>& models_dir);

// Cancels the started remote downloads of a component, removes its started
// jobs from the job map, and 800 ms later removes their download files,
// unless a job of the same artifact has been created again meanwhile (the
// component was ticked again). Jobs never started stay for reuse. An id
// without jobs changes nothing.
void deselect(const std::shared_ptr<Engine>& engine, const std::string& component_id);

}  // namespace engine
}  // namespace veltrane::installer
