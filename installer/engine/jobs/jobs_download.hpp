#pragma once
// The steps of an artifact job's task below its top level (see jobs.hpp):
// the download of a remote artifact, and the take of a file that is ready as
// it is.
#include <filesystem>
#include <memory>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/jobs/artifact_plan.hpp"

namespace veltrane::installer::engine {

// Takes its turn (background wait, download slot), holds its destination
// and its folder, chooses the URL, fetches into "<dest>.part" (segmented or
// one stream, retried as one budget per download allows, under a rate floor;
// each retry logged), checks size and SHA-256 (a file pieced together that
// fails its checksum is fetched once more from byte 0) and renames the part
// file to the download path: all as `plan` says. A failure carries its
// cause where it has one.
Result<JobOutcome::Ready, Failure> download(const std::shared_ptr<Engine>& engine, Job& job,
                                                   const ArtifactPlan& plan);

// A file already accepted (in place, a verified cached copy, a download
// finished meanwhile): its length counts as done, total and verified.
JobOutcome::Ready take_as_is(JobProgress& progress, const std::filesystem::path& path,
                             bool movable);

}  // namespace veltrane::installer::engine
