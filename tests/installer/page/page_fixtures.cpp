// Writes what the installer's engine answers the page for a test manifest, so
// that the page tests feed the page exactly the engine's form: reads a
// manifest (JSON) on standard input and prints one JSON object on standard
// output,
//
//   {"boot": <the boot reply>, "snapshot": <the snapshot before a commit>,
//    "prefetchFailed": <the snapshot before a commit once the downloads of
//                       the failing components have failed>,
//    "finished": <the snapshot once the install of the initial selection
//                 has ended>,
//    "milestones": [<core-ready>, <all-done>],
//    "terminal": <the last line terminal mode prints for "finished">,
//    "stalled": <with --stall: snapshots of a download whose bytes stopped>}
//
// Options: `--fail ID=REASON` (repeatable) makes the downloads of component
// ID fail with REASON (as the job reports it: "{file}: {REASON}");
// `--cause ID=JSON` gives that failure the engine's cause ({"kind", "path",
// "pid", "owner"}, as the snapshot carries it); `--stopped ID` makes that
// failure the cancel of its download (a stop, a close); a
// component of the initial selection (required or recommended, with what
// they require) that requires one not done is skipped as the install worker
// skips it ("Needs {name}"), every other one ends "done" with "Installed".
// The counters are those of
// a finished transfer: a failed file counts its bytes as done, none as
// verified.
// `--stall ID` adds "stalled": the snapshots, one every 200 ms of the
// engine's clock, of component ID's download before a commit while its bytes
// come steadily up to half the file for 2 s and then none come for 6 s (a
// connection that dropped, and the download waiting to try again): the
// engine's own rates and remaining times through it.
//
// The machine is fixed (the test machine below) and nothing is fetched: the
// feed is off, the folders come from a fixed home (/root, no sandbox, no XDG
// values) with the manifest's models location applied, and the payload is a
// folder that does not exist. Exit 1 with the reader's error when the text is
// not a manifest, 2 on a bad option.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "headless_format.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/core/snapshot.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/jobs/jobs.hpp"
#include "veltrane/installer/selection/boot.hpp"
#include "veltrane/installer/selection/selection.hpp"
#include "veltrane/installer/worker/worker.hpp"

using namespace veltrane::installer;
namespace mf = veltrane::installer::manifest;

namespace {

// Keeps the milestones; drops every other event.
class Milestones final : public EventSink {
 public:
  void emit(std::string_view name, const veltrane::json& payload) override {
    if (name != "engine:milestone") return;
    std::lock_guard lock(mutex_);
    seen_.push_back(payload);
  }
  veltrane::json all() {
    std::lock_guard lock(mutex_);
    return veltrane::json(seen_);
  }

 private:
  std::mutex mutex_;
  std::vector<veltrane::json> seen_;
};

// The jobs of `id` end as their download tasks end them: failed with the
// reason ("{file}: {reason}", no byte verified) or ready with every byte
// transferred and verified. The jobs are never started, so nothing runs.
void settle_jobs(const std::shared_ptr<Engine>& engine, const std::string& id, bool background,
                 const std::optional<std::string>& reason, const FailureCause& cause, bool stopped) {
  for (const auto& job : engine::ensure_jobs(engine, id, background)) {
    const std::uint64_t total = job->progress->total.load();
    job->progress->done.store(total);
    if (reason) {
      job->progress->verified.store(0);
      job->set_phase(Phase::error);
      job->outcome.set(JobOutcome{JobOutcome::Failed{
          fetch_messages::job_failed(job->artifact.file, *reason), stopped, cause}});
    } else {
      job->progress->verified.store(total);
      job->outcome.set(JobOutcome{JobOutcome::Ready{"/nonexistent/" + job->artifact.file, true}});
    }
  }
}

// The snapshots of `id`'s download while its bytes come and then stop (see
// the header), on an engine of their own so that the rates they measure
// touch no other snapshot.
veltrane::json stall_series(const std::shared_ptr<Engine>& engine, const std::string& id) {
  veltrane::json out = veltrane::json::array();
  const Manifest m = engine::manifest(*engine);
  const Component* c = mf::find_component(m.components, id);
  if (c == nullptr) return out;
  const auto jobs = engine::ensure_jobs(engine, id, c->background);
  for (const auto& job : jobs) job->set_phase(Phase::fetching);
  constexpr int kFlowing = 10;  // samples while bytes come
  constexpr int kSamples = 40;  // in all
  const Clock::time_point start = Clock::now();
  for (int i = 0; i <= kSamples; ++i) {
    for (const auto& job : jobs) {
      const std::uint64_t half = job->progress->total.load() / 2;
      job->progress->done.store(half * static_cast<std::uint64_t>(std::min(i, kFlowing)) / kFlowing);
    }
    out.push_back(engine::build_snapshot(*engine, start + std::chrono::milliseconds(200 * i)));
  }
  return out;
}

// The test machine: a Linux workstation with one 24 GB graphics card.
Profile test_machine() {
  Profile p;
  p.os = "linux";
  p.os_version = "Debian 13";
  p.arch = "x86_64";
  p.hostname = "box<1>";
  p.cpu = "Test CPU";
  p.cores = 8;
  p.ram_gb = 61.6;
  p.gpus = {Gpu{"NVIDIA GeForce RTX 4090", 24.0}};
  p.disk_free_gb = 1834.2;
  p.disk_total_gb = 4000.0;
  return p;
}

}  // namespace

// The cause as the snapshot writes it, read back: {"kind", "path", "pid",
// "owner"}; nothing for a kind the engine does not have.
std::optional<FailureCause> read_cause(const std::string& text) {
  auto doc = veltrane::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  using Kind = FailureCause::Kind;
  for (const Kind kind : {Kind::disk_full, Kind::not_writable, Kind::in_the_way, Kind::folder_taken,
                          Kind::lock_unreadable, Kind::no_resume, Kind::redirects, Kind::sizes_disagree, Kind::checksum,
                          Kind::too_long}) {
    if (doc->value("kind", std::string()) != cause_name(kind)) continue;
    FailureCause cause(kind, doc->value("path", std::string()));
    if (const auto pid = doc->find("pid"); pid != doc->end() && pid->is_number_integer()) cause.pid = pid->get<long>();
    cause.owner = doc->value("owner", std::string());
    return cause;
  }
  return std::nullopt;
}

int main(int argc, char** argv) {
  std::map<std::string, std::string> failing;
  std::map<std::string, FailureCause> causes;
  std::optional<std::string> stalling;
  std::set<std::string> stopped;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stall" && i + 1 < argc) {
      stalling = argv[++i];
      continue;
    }
    if (arg == "--stopped" && i + 1 < argc) {
      stopped.insert(argv[++i]);
      continue;
    }
    const auto eq = i + 1 < argc ? std::string(argv[i + 1]).find('=') : std::string::npos;
    if ((arg != "--fail" && arg != "--cause") || eq == std::string::npos) {
      std::cerr << "usage: page_fixtures [--fail ID=REASON]... [--cause ID=JSON]... [--stopped ID]... [--stall ID] < manifest.json\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--fail") {
      failing[value.substr(0, eq)] = value.substr(eq + 1);
      continue;
    }
    const auto cause = read_cause(value.substr(eq + 1));
    if (!cause) {
      std::cerr << "page_fixtures: not a cause: " << value.substr(eq + 1) << '\n';
      return 2;
    }
    causes[value.substr(0, eq)] = *cause;
  }

  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto manifest = mf::parse_manifest(text);
  if (!manifest) {
    std::cerr << "page_fixtures: " << manifest.error().to_string() << '\n';
    return 1;
  }
  auto second_copy = mf::parse_manifest(text);

  // The folders and switches the engine reads from the environment.
  ::setenv("VELTRANE_OFFLINE", "1", 1);
  ::setenv("HOME", "/root", 1);
  for (const char* name : {"VELTRANE_SANDBOX", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "VELTRANE_AUTOPLAY", "VELTRANE_INSTALLERS_URL", "VELTRANE_PAYLOAD_DIR"}) {
    ::unsetenv(name);
  }

  const auto new_engine = [](Manifest m, std::shared_ptr<EventSink> sink) {
    EngineOptions options;
    options.start_tick = false;
    return engine::new_engine(std::move(m), Payload::directory("/nonexistent/veltrane-payload"),
                              std::move(sink), false, std::move(options));
  };
  auto milestones = std::make_shared<Milestones>();
  auto engine = new_engine(std::move(*manifest), milestones);
  engine::BootProbes probes;
  probes.machine = [](const std::string&) { return test_machine(); };
  probes.disk = [](const std::string&) { return probe::DiskSpace{512.0, 2000.0}; };

  veltrane::json out = veltrane::json::object();
  out["boot"] = engine::build_boot_info(*engine, probes);
  out["snapshot"] = engine::build_snapshot(*engine);

  // The initial selection, as the page makes it and the commit resolves it.
  std::vector<std::string> wanted;
  for (const auto& c : out["boot"]["components"]) {
    if (c["recommended"] == true) wanted.push_back(c["id"]);
  }
  const Manifest m = engine::manifest(*engine);
  const std::vector<std::string> order = mf::resolve_selection(m, wanted);
  const std::vector<std::string> core_list = mf::core_set(m, order);
  const std::set<std::string> core(core_list.begin(), core_list.end());

  // Before a commit: the failing components' prefetches have failed.
  const auto cause_of = [&](const std::string& id) {
    const auto it = causes.find(id);
    return it == causes.end() ? FailureCause() : it->second;
  };
  for (const auto& [id, reason] : failing) {
    const Component* c = mf::find_component(m.components, id);
    if (c != nullptr) settle_jobs(engine, id, c->background, reason, cause_of(id), stopped.count(id) > 0);
  }
  out["prefetchFailed"] = engine::build_snapshot(*engine);

  // After the install: the order's components done or failed, the rest not
  // selected, and the milestones as the worker's last check announces them.
  engine->committed.store(true);
  std::vector<std::string> ordered;
  for (const auto& id : order) {
    if (core.count(id) > 0) ordered.push_back(id);
  }
  for (const auto& id : order) {
    if (core.count(id) == 0) ordered.push_back(id);
  }
  engine->order.set(ordered);
  engine->core.set(core);
  for (const auto& c : m.components) {
    const bool in_order = std::find(ordered.begin(), ordered.end(), c.id) != ordered.end();
    if (!in_order) engine::emit_phase(*engine, c.id, Phase::skipped, "Not selected");
  }
  std::set<std::string> done;
  for (const auto& id : ordered) {
    const Component& c = *mf::find_component(m.components, id);
    const auto unmet = std::find_if(c.requires_.begin(), c.requires_.end(),
                                    [&](const std::string& r) { return done.count(r) == 0; });
    if (unmet != c.requires_.end()) {
      const Component* needed = mf::find_component(m.components, *unmet);
      engine::emit_phase(*engine, c.id, Phase::skipped,
                         "Needs " + (needed != nullptr ? needed->name : *unmet));
      continue;
    }
    const auto fail = failing.find(c.id);
    const std::optional<std::string> reason =
        fail == failing.end() ? std::nullopt : std::optional<std::string>(fail->second);
    settle_jobs(engine, c.id, core.count(c.id) == 0, reason, cause_of(c.id), stopped.count(c.id) > 0);
    if (reason) {
      const std::string file = c.artifacts.empty() ? c.id : c.artifacts.front().file;
      engine::emit_phase(*engine, c.id, Phase::error, fetch_messages::job_failed(file, *reason),
                         stopped.count(c.id) > 0, cause_of(c.id));
    } else {
      engine::emit_phase(*engine, c.id, Phase::done, "Installed");
      done.insert(c.id);
    }
  }
  engine::check_milestones(engine);
  out["finished"] = engine::build_snapshot(*engine);
  out["milestones"] = milestones->all();
  out["terminal"] = headless::summary_line(false, 0, out["finished"]);
  if (stalling && second_copy) {
    out["stalled"] = stall_series(new_engine(std::move(*second_copy), std::make_shared<Milestones>()), *stalling);
  }
  std::cout << out.dump() << '\n';
  return std::cout.good() ? 0 : 1;
}
