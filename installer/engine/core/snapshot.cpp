#include "veltrane/installer/core/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veltrane/common/log.hpp"
#include "veltrane/installer/core/mends.hpp"
#include "veltrane/installer/fetch/fetch_messages.hpp"

namespace veltrane::installer::engine {

namespace {

// Below this interval between two samples of one job its rate is left as it
// was.
constexpr double kMinSampleSeconds = 0.2;
// A rate is measured over the marks of the last 10 s: from the first to the
// last time the count was seen to move. A server that sends its bytes in
// pieces (one a second, say) then has the same rate between two pieces as
// across them, so the time left moves with the clock instead of jumping.
constexpr Clock::duration kRateStretch = std::chrono::seconds(10);
// Marks closer together than this are not taken, and no job keeps more than
// kMarksMax of them, however often snapshots are asked for.
constexpr Clock::duration kMarkSpacing = std::chrono::milliseconds(50);
constexpr std::size_t kMarksMax = 256;
// Quiet cycles after which the tick is emitted anyway.
constexpr std::uint32_t kQuietCycles = 10;
// A fetching job whose count has not moved for this long says that it waits
// for its server (a HEAD or a GET not answered, or a body that stalled).
constexpr std::chrono::seconds kServerQuiet{3};
// The snapshot's `note` beside such a message: a retry under way, or a
// server that sends nothing.
constexpr std::string_view kNoteRetrying = "retrying";
constexpr std::string_view kNoteWaiting = "waiting";

struct Aggregate {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t verified = 0;
  double rate = 0;
  bool fetching = false;
  bool unpacking = false;
  // The message of the first of its jobs (in key order) that ended in
  // failure, and whether that was the job's cancel.
  std::optional<std::string> failure;
  bool failure_stopped = false;
  FailureCause failure_cause;
  // The retry note of the first of its fetching jobs that is trying again.
  std::optional<std::string> retry;
  // One of its fetching jobs has heard nothing from its server for a while.
  bool server_quiet = false;
};

// Rounded to a whole value, halves away from zero; null when not finite.
json whole_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(value);
}

// Remaining seconds at `rate`, or null when there is no estimate.
json eta(std::uint64_t done, std::uint64_t total, double rate) {
  if (!(rate > 1.0) || total <= done) return nullptr;
  return whole_number(static_cast<double>(total - done) / rate);
}

// {"kind": …, "path": …, "pid": …, "owner": …}: the kind always, the others
// when the cause names them.
json cause_json(const FailureCause& cause) {
  json out = json::object();
  out["kind"] = std::string(cause_name(cause.kind));
  if (!cause.path.empty()) out["path"] = cause.path;
  if (cause.pid) out["pid"] = *cause.pid;
  if (!cause.owner.empty()) out["owner"] = cause.owner;
  return out;
}

json sums(std::uint64_t done, std::uint64_t total, double rate) {
  json out = json::object();
  out["done"] = done;
  out["total"] = total;
  out["rate"] = whole_number(rate);
  out["eta"] = eta(done, total, rate);
  return out;
}

std::uint64_t whole_ms(Clock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Notes the count when it has moved since the last mark (the first sight is
// a mark too); a count that went back (a download that started over) starts
// the marks afresh.
void mark(RateSample& s, std::uint64_t d, Clock::time_point now) {
  if (!s.marks.empty() && (d < s.marks.back().count || now < s.marks.back().at)) s.marks.clear();
  if (s.marks.empty() || (d != s.marks.back().count && now - s.marks.back().at >= kMarkSpacing)) {
    s.marks.push_back({now, d});
  }
  while (s.marks.size() > 2 && s.marks[1].at <= s.marks.back().at - kRateStretch) s.marks.pop_front();
  while (s.marks.size() > kMarksMax) s.marks.pop_front();
}

// The bytes between the first and the last mark over the time between them;
// once the count has stood still for longer than the marks' usual gap, the
// time counts up to now, so that a transfer that stalls slows down.
double measured(const RateSample& s, Clock::time_point now) {
  if (s.marks.size() < 2) return 0.0;
  const RateSample::Mark& first = s.marks.front();
  const RateSample::Mark& last = s.marks.back();
  const double span = seconds(last.at - first.at);
  const double gap = span / static_cast<double>(s.marks.size() - 1);
  const double over = std::max(span, seconds(now - first.at) - gap);
  if (!(over > 0.0)) return 0.0;
  return static_cast<double>(last.count - first.count) / over;
}

void sample(RateSample& s, std::uint64_t d, std::uint64_t total, Clock::time_point now) {
  mark(s, d, now);
  if (!s.at) {
    s.last = d;
    s.at = now;
    return;
  }
  const double dt = now > *s.at ? seconds(now - *s.at) : 0.0;
  if (dt < kMinSampleSeconds) return;
  // A job that has all its bytes keeps the rate it ends with, halved on
  // every snapshot (below), unless its count moves again.
  const bool finished = total > 0 && d >= total && d == s.last;
  if (!finished) s.rate = measured(s, now);
  s.last = d;
  s.at = now;
}

}  // namespace

json build_snapshot(Engine& engine) { return build_snapshot(engine, Clock::now()); }

json build_snapshot(Engine& engine, Clock::time_point now) {
  const auto jobs = engine.jobs.with([](const std::map<std::string, std::shared_ptr<Job>>& map) {
    std::vector<std::shared_ptr<Job>> list;
    list.reserve(map.size());
    for (const auto& [key, job] : map) list.push_back(job);
    return list;
  });
  const auto states = engine.components.copy();

  auto rates_lock = engine.rates.lock();
  auto& rates = engine.rates.unsafe_value();

  std::map<std::string, Aggregate> aggregates;
  for (const auto& job : jobs) {
    const std::uint64_t d = job->progress->done.load(std::memory_order_relaxed);
    const std::uint64_t total = job->progress->total.load(std::memory_order_relaxed);
    const std::uint64_t effective = std::max(total, d);

    RateSample& s = rates[job->key];
    sample(s, d, total, now);
    if (total > 0 && d >= total) s.rate /= 2;

    Aggregate& a = aggregates[job->component];
    a.done += d;
    a.total += effective;
    a.verified += job->progress->verified.load(std::memory_order_relaxed);
    a.rate += s.rate;

    const Phase job_phase = job->phase();
    // Fetching with its size still unknown (0) counts too: a HEAD that has
    // not answered leaves it so.
    const bool fetching = job_phase == Phase::fetching && (d < total || total == 0);
    if (!fetching) {
      s.quiet_since.reset();
    } else if (!s.quiet_since || d != s.quiet_count) {
      s.quiet_since = now;
      s.quiet_count = d;
    }
    if (fetching && d < total) {
      a.fetching = true;
      if (!a.retry && job->progress->retrying.load()) {
        a.retry = fetch_messages::retry_note(job->progress->retry_counted.load());
      }
    }
    if (fetching && s.quiet_since && now - *s.quiet_since >= kServerQuiet) a.server_quiet = true;
    if (job_phase == Phase::unpacking && d < total) a.unpacking = true;
    // Only a job in error has a failure to copy (under its lock).
    if (!a.failure && job_phase == Phase::error) {
      const JobOutcome outcome = job->outcome.get();
      if (const auto* failed = outcome.failed()) {
        a.failure = failed->message;
        a.failure_stopped = failed->cancelled;
        a.failure_cause = failed->cause;
      }
    }
  }

  auto manifest_lock = engine.manifest.read_lock();
  const Manifest& manifest = engine.manifest.unsafe_value();
  auto core_lock = engine.core.lock();
  const std::set<std::string>& core = engine.core.unsafe_value();

  std::string sig;
  std::uint64_t all_done_bytes = 0, all_total = 0, core_done = 0, core_total = 0;
  double all_rate = 0, core_rate = 0;
  json comps = json::array();
  std::vector<FailedComponent> failed;  // what the mends are said from

  for (const Component& c : manifest.components) {
    Aggregate a;
    if (auto it = aggregates.find(c.id); it != aggregates.end()) {
      a = it->second;
      aggregates.erase(it);
    }

    const auto state_it = states.find(c.id);
    const ComponentState* state = state_it == states.end() ? nullptr : &state_it->second;
    Phase phase = state ? state->phase : Phase::idle;
    std::string msg = state ? state->msg : std::string();
    bool stopped = state != nullptr && state->stopped;
    FailureCause cause = state != nullptr ? state->cause : FailureCause();
    // Which note `msg` is beside a fetching component, if it is one.
    std::string_view note;
    if (phase == Phase::idle || phase == Phase::queued || phase == Phase::waiting) {
      if (a.failure) {
        // A download that failed before the worker came to its component
        // (a prefetch, or a job still waiting its turn after the commit)
        // shows as the failure it is, with its reason, not as idle or
        // queued with all its bytes counted.
        phase = Phase::error;
        msg = *a.failure;
        stopped = a.failure_stopped;
        cause = a.failure_cause;
      } else if (a.fetching) {
        // Shown as fetching; while a request is being tried again, or the
        // server sends nothing, the message beside it says so, and `note`
        // which of the two it is.
        phase = Phase::fetching;
        if (a.retry) {
          msg = *a.retry;
          note = kNoteRetrying;
        } else if (a.server_quiet) {
          msg = std::string(fetch_messages::waiting_for_server());
          note = kNoteWaiting;
        }
      } else if (a.unpacking) {
        phase = Phase::unpacking;
      }
    }

    if (phase != Phase::skipped) {
      all_done_bytes += a.done;
      all_total += a.total;
      all_rate += a.rate;
      const bool in_core = core.empty() ? !c.background : core.count(c.id) > 0;
      if (in_core) {
        core_done += a.done;
        core_total += a.total;
        core_rate += a.rate;
      }
    }

    json elapsed = nullptr;
    if (state && state->started) {
      elapsed = whole_ms(state->finished.value_or(now) - *state->started);
    }

    sig += c.id;
    sig += ':';
    sig += phase_title(phase);
    sig += ':';
    sig += std::to_string(a.done >> 16);
    sig += ':';
    sig += std::to_string(a.verified >> 16);
    sig += ':';
    sig += std::to_string(msg.size());
    sig += '|';

    json comp = json::object();
    comp["id"] = c.id;
    comp["phase"] = std::string(phase_name(phase));
    comp["msg"] = msg;
    if (!note.empty()) comp["note"] = std::string(note);
    // A failure that is the cancel of its download (a stop, a close, a
    // deselect): the faces read this, never the text.
    if (phase == Phase::error && stopped) comp["stopped"] = true;
    // What the failure needs before another run can mend it, and where, as
    // data: the mends below are said from it, never from the text.
    if (phase == Phase::error && !stopped && cause.kind != FailureCause::Kind::none) {
      comp["cause"] = cause_json(cause);
    }
    // A stop needs nothing but another run, whatever it met on its way.
    if (phase == Phase::error) failed.push_back({c.name.empty() ? c.id : c.name, stopped ? FailureCause() : cause});
    comp["done"] = a.done;
    comp["total"] = a.total;
    comp["verified"] = a.verified;
    comp["rate"] = whole_number(a.rate);
    comp["eta"] = eta(a.done, a.total, a.rate);
    comp["elapsedMs"] = elapsed;
    // Its packages are being installed now, as administrator: the
    // privileged helper finishes the transaction even after the program has
    // gone (a close or a stop says so).
    comp["packagesUnderWay"] =
        phase == Phase::installing &&
        std::any_of(c.artifacts.begin(), c.artifacts.end(), [](const Artifact& art) { return art.method == "deb"; });
    comps.push_back(std::move(comp));
  }

  json out = json::object();
  out["t"] = elapsed_ms(engine, now);
  out["sig"] = std::move(sig);
  out["comps"] = std::move(comps);
  out["totals"] = sums(all_done_bytes, all_total, all_rate);
  out["core"] = sums(core_done, core_total, core_rate);
  out["committed"] = engine.committed.load();
  out["coreReady"] = engine.core_ready.load();
  out["allDone"] = engine.all_done.load();
  // What the failures need before another run can bring them, in words both
  // faces read: only while a component is in error.
  if (!failed.empty()) out["mends"] = say_mends(classify_mends(failed));

  core_lock.unlock();
  manifest_lock.unlock();
  rates_lock.unlock();
  return out;
}

bool tick_once(Engine& engine, TickState& state) {
  json snapshot = build_snapshot(engine);
  std::string sig;
  if (auto it = snapshot.find("sig"); it != snapshot.end() && it->is_string()) {
    sig = it->get<std::string>();
  }
  ++state.quiet_cycles;
  if (sig == state.last_sig && state.quiet_cycles < kQuietCycles) return false;
  emit(engine, "engine:tick", snapshot);
  state.last_sig = std::move(sig);
  state.quiet_cycles = 0;
  return true;
}

void tick_loop(std::shared_ptr<Engine> engine, std::chrono::milliseconds period) {
  TickState state;
  for (;;) {
    std::this_thread::sleep_for(period);
    try {
      tick_once(*engine, state);
    } catch (const std::exception& e) {
      log_error("installer", std::string("progress tick failed: ") + e.what());
    }
  }
}

void spawn_tick(const std::shared_ptr<Engine>& engine, std::chrono::milliseconds period) {
  try {
    std::thread(tick_loop, engine, period).detach();
  } catch (const std::exception& e) {
    log_error("installer", std::string("cannot start the progress tick: ") + e.what());
  }
}

}  // namespace veltrane::installer::engine
