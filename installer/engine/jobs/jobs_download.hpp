#pragma once
// The download of one remote artifact job (see jobs.hpp).
#include <memory>
#include <string>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::engine {

// Waits its turn (background wait, download slot), chooses the URL, fetches
// into "<dest>.part" (segmented or one stream, up to 6 attempts), checks
// size and SHA-256 and renames the part file to the download path.
Result<JobOutcome::Ready> download(const std::shared_ptr<Engine>& engine, Job& job,
                                   const std::vector<std::string>& urls);

}  // namespace veltrane::installer::engine
