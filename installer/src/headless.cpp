#include "headless.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "entry.hpp"
#include "headless_format.hpp"
#include "headless_stop.hpp"
#include "stop.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"
#include "veltrane/installer/keys/key_stores.hpp"
#include "veltrane/installer/mission/mission.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/installer/machine/placeholders.hpp"
#include "veltrane/installer/machine/probe.hpp"
#include "veltrane/installer/worker/commit.hpp"
#include "veltrane/installer/core/snapshot.hpp"

namespace veltrane::installer::headless {
namespace {

class ProcessConsole : public Console {
 public:
  bool output_is_terminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool input_is_terminal() override { return ::isatty(STDIN_FILENO) == 1; }
  void out(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  void err(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  void flush() override { std::fflush(stdout); }
  std::optional<std::string> read_line() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<std::string> first_value(const std::vector<std::string>& args, std::string_view flag) {
  auto values = entry::flag_values(args, flag);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// The boot's answer as the header shows it: with `models_dir` (a non-blank
// --models-dir) as the models folder, and the space of the file system that
// holds it (nearest existing ancestor), or none when that is not known. (The
// boot's own figures are already those of the folder it names.)
json with_models_folder(json boot, const std::optional<std::string>& models_dir,
                        const engine::BootProbes& probes) {
  if (!models_dir) return boot;
  const std::string folder(text::trim(*models_dir));
  if (folder.empty() || !member(boot, "profile").is_object() || !member(boot, "dirs").is_object()) return boot;
  const probe::DiskSpace space = probes.disk ? probes.disk(folder) : probe::disk_for_path(folder);
  boot["dirs"]["models"] = folder;
  json& profile = boot["profile"];
  profile["diskFreeGb"] = space.free_gb ? json(*space.free_gb) : json(nullptr);
  profile["diskTotalGb"] = space.total_gb ? json(*space.total_gb) : json(nullptr);
  return boot;
}

void print_lines(Console& console, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  if (!text.empty()) console.out(text);
}

// The progress rows of a snapshot, each followed by a line feed; their
// count in `rows`.
std::string progress_rows(const json& snapshot, const std::map<std::string, std::string>& names,
                          std::size_t& rows) {
  std::string text;
  rows = 0;
  if (const json& comps = member(snapshot, "comps"); comps.is_array()) {
    for (const auto& comp : comps) {
      if (auto row = progress_row(comp, names)) {
        text += *row + "\n";
        ++rows;
      }
    }
  }
  return text;
}

// The downloads the stop cut short that hold bytes: those that ended
// cancelled, and those still running when the wait ended.
std::vector<KeptDownload> cut_downloads(const Engine& engine) {
  return engine.jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& jobs) {
    std::vector<KeptDownload> kept;
    for (const auto& [key, job] : jobs) {
      if (!job->source.is_remote() || !job->started.load()) continue;
      const JobOutcome outcome = job->outcome.get();
      const bool running = outcome.pending() && !job->outcome.closed();
      const bool cancelled = outcome.failed() != nullptr && outcome.failed()->cancelled;
      if (!running && !cancelled) continue;
      const std::uint64_t held = job->progress->done.load();
      if (held == 0) continue;
      kept.push_back({job->artifact.file, held, job->progress->total.load(), !running});
    }
    return kept;
  });
}

// What the terminal shows of a run: its console, whether it is a terminal,
// and the height of the progress block drawn last.
struct Screen {
  Console& console;
  bool is_terminal;
  std::size_t height = 0;
};

// The run was stopped (by `sig`) before the install ended. The downloads
// were cancelled where the stop was taken; the run says that it stops,
// waits until they have written what they received (at most `close_wait`),
// and says what they kept and what goes on in the background. Returns the
// exit code, 128 + the signal.
int say_the_stop(int sig, Screen& screen, Engine& engine, TerminalSink& sink, const Manifest& own,
                 const std::map<std::string, std::string>& names, std::uint64_t seconds,
                 std::chrono::milliseconds close_wait) {
  std::string text;
  if (screen.is_terminal && screen.height > 0) text += redraw_prefix(screen.height);
  for (const auto& line : sink.take_lines()) text += line + "\n";
  text += stopping_line();
  screen.console.out(text);
  screen.console.flush();
  (void)engine::close_downloads(engine, close_wait);
  text.clear();
  for (const auto& line : sink.take_lines()) text += line + "\n";
  if (screen.is_terminal) {
    std::size_t rows = 0;
    text += progress_rows(engine::build_snapshot(engine), names, rows);
  }
  text += "\n" + interrupted_summary(seconds, cut_downloads(engine));
  text += stop::background_words(engine, own);
  screen.console.out(text);
  screen.console.flush();
  return 128 + sig;
}

}  // namespace

std::unique_ptr<Console> process_console() { return std::make_unique<ProcessConsole>(); }

// ---- The sink -------------------------------------------------------------------

void TerminalSink::emit(std::string_view name, const json& payload) noexcept {
  try {
    print_event(*this, name, payload);
  } catch (...) {
    // An event that cannot be shown is dropped; the engine's task goes on.
  }
}

void print_event(TerminalSink& sink, std::string_view name, const json& payload) {
  if (name == "engine:log") {
    sink.queue_line(log_line(payload));
  } else if (name == "engine:milestone") {
    const json& kind = member(payload, "kind");
    if (!kind.is_string() || kind.get<std::string>() != "all-done") return;
    const json& ok = member(payload, "ok");
    sink.record_outcome(ok.is_boolean() && ok.get<bool>());
  }
}

void TerminalSink::queue_line(std::string line) {
  std::lock_guard lock(lines_mutex_);
  lines_.push_back(std::move(line));
}

void TerminalSink::record_outcome(bool ok) {
  {
    std::lock_guard lock(outcome_mutex_);
    if (outcome_ != Outcome::unset) return;
    outcome_ = ok ? Outcome::ok : Outcome::failed;
  }
  outcome_set_.notify_all();
}

std::vector<std::string> TerminalSink::take_lines() {
  std::lock_guard lock(lines_mutex_);
  return std::exchange(lines_, {});
}

TerminalSink::Outcome TerminalSink::outcome() const {
  std::lock_guard lock(outcome_mutex_);
  return outcome_;
}

TerminalSink::Outcome TerminalSink::wait_outcome(std::chrono::milliseconds limit) const {
  std::unique_lock lock(outcome_mutex_);
  outcome_set_.wait_for(lock, limit, [&] { return outcome_ != Outcome::unset; });
  return outcome_;
}

void TerminalSink::interrupt() {
  {
    std::lock_guard lock(outcome_mutex_);
    if (outcome_ != Outcome::unset) return;
    outcome_ = Outcome::stopped;
  }
  outcome_set_.notify_all();
}

// ---- The run ---------------------------------------------------------------------

int run_headless(const std::vector<std::string>& args, Console& console,
                 const RunOptions& options) {
  // 1. The manifest, the title, the sink and the engine.
  const Manifest own = options.manifest ? options.manifest->clone() : manifest::embedded_manifest();
  const std::string title = installer_display_name(own);
  auto sink = std::make_shared<TerminalSink>();
  Payload payload = options.payload ? *options.payload : paths::payload_dir(title);
  const auto engine =
      engine::new_engine(own.clone(), std::move(payload), sink, /*terminal=*/true, options.engine);
  if (options.on_engine) options.on_engine(engine);

  // 2. The two switches.
  const bool output_is_terminal = console.output_is_terminal();
  const bool assume_yes = entry::has_flag(args, "--yes") || !console.input_is_terminal();
  const bool list_only = entry::has_flag(args, "--list");

  // 3. The header.
  console.out(header(own.platform.edition));
  console.flush();

  // 4-5. The boot and the profile. The free space named is the models
  // folder's own: the boot's folder (the built-in one, or the one a live
  // manifest names) as the boot measured it, or the one --models-dir names
  // (trimmed, as the commit takes it), measured on its own file system.
  const json boot = engine::build_boot_info(*engine, options.probes);
  console.out(profile_block(with_models_folder(boot, first_value(args, "--models-dir"), options.probes)));
  console.flush();

  // 6. The boot's components by id, --with and --without.
  std::map<std::string, json> booted;
  if (const json& comps = member(boot, "components"); comps.is_array()) {
    for (const auto& comp : comps) {
      const json& id = member(comp, "id");
      if (id.is_string()) booted.emplace(id.get<std::string>(), comp);
    }
  }
  const auto with = split_ids(entry::flag_values(args, "--with"));
  const auto without = split_ids(entry::flag_values(args, "--without"));
  std::vector<std::string> selection;

  // 7. The walk over the terminal's own manifest. The boot may have adopted
  // a live manifest that lacks a built-in component: such a component has no
  // size ("included") and no recommendation, so it is listed as optional and
  // asked about with the default no, unless --with names it; the commit then
  // passes over an id its manifest does not know.
  for (const auto& component : own.components) {
    static const json absent;
    const auto it = booted.find(component.id);
    const json& facts = it == booted.end() ? absent : it->second;
    const std::string size = size_text(member(facts, "download"));
    const json& rec = member(facts, "recommended");
    const bool recommended = rec.is_boolean() && rec.get<bool>();

    if (list_only) {
      const char* tag = component.required ? "required" : recommended ? "recommended" : "optional";
      console.out(list_row(component.id, tag, size, component.name));
      continue;
    }

    bool selected = true;
    if (!component.required) {
      const bool named_with = contains(with, component.id);
      const bool named_without = contains(without, component.id);
      selected = (recommended || named_with) && !named_without;
      if (!assume_yes && !named_with && !named_without) {
        console.out(question(component.name, component.tagline, size, selected));
        console.flush();
        selected = answer_selects(console.read_line(), selected);
      }
    }
    if (selected) selection.push_back(component.id);
  }

  // 8. --list ends here; nothing is committed.
  if (list_only) {
    console.flush();
    return 0;
  }

  // 9. Keys. The answer is not shown: when and how they are written, and
  // what is logged about it, is the key stores' business. No key value is
  // ever printed here.
  const auto keys = parse_keys(entry::flag_values(args, "--key"));
  if (!keys.empty()) (void)engine::save_keys(engine, keys, /*share=*/false);

  // 10. The first mission.
  if (const auto mission = first_value(args, "--mission")) {
    auto saved = engine::save_first_mission(engine, *mission, first_value(args, "--mission-window"));
    if (!saved) console.err("  ! mission: " + printable(saved.error()) + "\n");
  }

  // 11. The commit. From here on a stop is the run's to carry out: its
  // downloads are to keep what they receive. One that came before ends the
  // program where it came from.
  if (options.stop) {
    // The sink hears of the stop first, so the run reads as stopped
    // whatever the cancel brings about (a download that ends at once, and
    // the install's end after it). The downloads are then cancelled from
    // the thread that takes the stop: they write what they received even
    // while this thread cannot get a line to the terminal (one that has
    // closed, or takes no more output).
    const int sig = stop::carry_out(*options.stop, engine, [sink] { sink->interrupt(); }, options.close_wait);
    if (sig != 0) return 128 + sig;
  }
  if (auto committed = engine::commit_selection(engine, selection, first_value(args, "--models-dir"));
      !committed) {
    console.err("  " + printable(committed.error()) + "\n");
    return 1;
  }

  // 12-13. The progress loop, until the worker announces "all-done".
  std::map<std::string, std::string> names;
  for (const auto& component : own.components) names.emplace(component.id, component.name);
  Screen screen{console, output_is_terminal};
  json snapshot;  // the last one, which the summary reads
  const auto progress_started = Clock::now();
  const auto period = output_is_terminal ? options.redraw_terminal : options.redraw_piped;
  auto stopped = [&] { return options.stop ? options.stop->signal() : 0; };
  auto seconds_since_start = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - progress_started).count());
  };
  while (true) {
    // The pause ends early when the install finishes or is stopped
    // meanwhile, so the summary is not held back by up to one period.
    const TerminalSink::Outcome ended = sink->wait_outcome(period);
    if (ended == TerminalSink::Outcome::stopped) break;
    snapshot = engine::build_snapshot(*engine);
    std::string text;
    if (output_is_terminal && screen.height > 0) text += redraw_prefix(screen.height);
    for (const auto& line : sink->take_lines()) text += line + "\n";
    std::size_t rows = 0;
    if (output_is_terminal) text += progress_rows(snapshot, names, rows);
    screen.height = rows;
    if (!text.empty()) console.out(text);
    console.flush();
    if (ended != TerminalSink::Outcome::unset) break;
  }

  // Stopped before the install ended (as the sink decided when the stop
  // came): the downloads keep what they received.
  if (sink->outcome() == TerminalSink::Outcome::stopped) {
    return say_the_stop(stopped(), screen, *engine, *sink, own, names, seconds_since_start(), options.close_wait);
  }

  // 14. A first mission still being posted gets a little time (a stop
  // ends the wait).
  for (int waits = 0; waits < options.mission_waits && stopped() == 0; ++waits) {
    const bool held = engine->mission.with([](const auto& m) { return m.has_value(); });
    if (!held || !engine->mission_running.load()) break;
    std::this_thread::sleep_for(options.mission_wait_step);
  }

  // 15. The summary.
  print_lines(console, sink->take_lines());
  const bool ok = sink->outcome() == TerminalSink::Outcome::ok;
  console.out("\n" + summary_line(ok, seconds_since_start(), snapshot));

  // 16. Where to find the application. A manifest without a launch label
  // has nothing to name.
  console.out(open_line(paths::expand_placeholders(own.launch.label, engine::dirs(*engine))));
  console.flush();

  // 17. Terminal mode never starts the desktop application (--no-launch
  // changes nothing). A stop during the wait for the mission still ends as
  // a stopped program does.
  if (const int sig = stopped(); sig != 0) return 128 + sig;
  return ok ? 0 : 2;
}

int run_headless_blocking(const std::vector<std::string>& args) {
  // Before any other thread: the signals are taken on a thread of their own.
  RunOptions options;
  options.stop = std::make_shared<stop::StopRequest>();
  if (!stop::watch_signals(options.stop, stop::Face::terminal)) options.stop.reset();
  // A write to a reader that has gone fails (EPIPE) instead of ending the
  // program: a stop goes on when the terminal or the pipe is gone.
  std::signal(SIGPIPE, SIG_IGN);
  const auto console = process_console();
  return run_headless(args, *console, options);
}

}  // namespace veltrane::installer::headless
