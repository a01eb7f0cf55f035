#pragma once
// The commit: the operator's choice becomes the install. It fixes the order
// and the core set, announces every component's first phase, starts the
// downloads and hands the order to the install worker. Before it, a component
// that is unticked again has its downloads dropped (deselect).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::engine {

// Commits the selection once: stores the models folder when one is given and
// not blank (trimmed, not expanded), resolves the ids, drops the jobs of
// components left out, stores the core set and the order (core ids first),
// sets every manifest component to queued ("Queued") or skipped ("Not
// selected"), creates and starts every job of the order (background when not
// in the core; a job that has already failed, such as a prefetch, is made
// afresh), and hands the order to the install worker
// (EngineOptions::start_worker, else engine::spawn_worker). A second call
// fails with "Install already started" and changes nothing.
Result<void> commit_selection(const std::shared_ptr<Engine>& engine,
                              const std::vector<std::string>& wanted,
                              const std::optional<std::string>& models_dir);

// Cancels the started remote downloads of a component, removes its started
// jobs from the job map, and 800 ms later removes their download files,
// unless a job of the same artifact has been created again meanwhile (the
// component was ticked again). Jobs never started stay for reuse. An id
// without jobs changes nothing.
void deselect(const std::shared_ptr<Engine>& engine, const std::string& component_id);

}  // namespace veltrane::installer::engine
