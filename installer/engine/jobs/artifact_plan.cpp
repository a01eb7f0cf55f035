/*
 * Builds an artifact's plan by visiting its classified source: an installed file is taken in
 * place, a cached or downloaded one is movable and held to the check_of rule, and a bundled one
 * comes from the payload, where plan_take decides the entry, target file and whether it may be
 * moved. Size and SHA-256 are copied from the manifest whatever the source.
 */
#include "veltrane/installer/jobs/artifact_plan.hpp"

#include <variant>

#include "veltrane/installer/jobs/jobs.hpp"

namespace veltrane::installer::engine {

namespace {

// The rule for a file from the network or the cache.
ArtifactPlan::Check check_of(const Artifact& artifact) {
  // Refusal is tested before the hash: a program package with a missing or blank SHA-256 is
  // refused; other artifacts are checked only when the manifest gives a hash.
  if (is_unchecked_program(artifact)) return ArtifactPlan::Check::refused;
  return artifact.sha256 ? ArtifactPlan::Check::sha256 : ArtifactPlan::Check::none;
}

}  // namespace

ArtifactPlan plan_artifact(const ArtifactSource& source, const Artifact& artifact,
                           const Payload& payload, std::string_view channel, const Dirs& dirs) {
  ArtifactPlan plan;
  plan.size = artifact.size;
  plan.sha256 = artifact.sha256;

  // The planner holds references to the plan being filled, so each overload writes into it
  // directly; installed and bundled files keep Check::none.
  struct Planner {
    ArtifactPlan& plan;
    const Artifact& artifact;
    const Payload& payload;
    std::string_view channel;
    const Dirs& dirs;

    void operator()(const ArtifactSource::Installed& s) const {
      plan.take = ArtifactPlan::Take::in_place;
      plan.from = s.path;
      plan.to = s.path;
    }
    void operator()(const ArtifactSource::Cached& s) const {
      plan.take = ArtifactPlan::Take::cached;
      plan.from = s.path;
      plan.to = s.path;
      plan.movable = true;
      plan.check = check_of(artifact);
    }
    void operator()(const ArtifactSource::Bundled&) const {
      plan.take = ArtifactPlan::Take::bundled;
      payload::PayloadTake taken = payload::plan_take(payload, artifact.file, dirs.cache, channel);
      plan.from = payload.path();
      plan.entry = std::move(taken.entry);
      plan.to = std::move(taken.file);
      plan.movable = taken.movable;
    }
    void operator()(const ArtifactSource::Remote& s) const {
      plan.take = ArtifactPlan::Take::download;
      plan.urls = s.urls;
      paths::DownloadPlaces places = paths::download_places(channel, artifact, dirs);
      plan.to = std::move(places.cache);
      plan.beside = std::move(places.beside);
      plan.movable = true;
      plan.check = check_of(artifact);
    }
  };
  // std::visit calls the one overload matching the source's alternative.
  std::visit(Planner{plan, artifact, payload, channel, dirs}, source.value);
  return plan;
}

}  // namespace veltrane::installer::engine
