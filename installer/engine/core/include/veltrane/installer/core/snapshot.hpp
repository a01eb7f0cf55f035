#pragma once
// The progress snapshot: every job's counters, every component's phase and
// message, the core set and the milestone flags folded into one JSON object,
// built on demand and never stored. It is also where transfer rates are
// measured: each call samples every job into the engine's rate table.
//
// The tick task pushes the snapshot to the front end as "engine:tick" every
// period (100 ms) while its change signature moves, and every tenth period
// when it does not.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/core/engine.hpp"

namespace veltrane::installer::engine {

// The snapshot as of `now` (the clock is read once per snapshot). Updates
// the rate table; writes nothing else. A component that is idle, queued or
// waiting while one of its jobs has failed shows "error" with that job's
// message; while one is fetching it shows "fetching", with the retry note
// ("retrying", "retrying (2 of 5)") as its message while a request of it is
// being tried again, else "waiting for the server" once its server has sent
// nothing for 3 s; `note` then says which ("retrying", "waiting"), and is
// absent otherwise. A component in error because its download was cancelled
// (its job's JobOutcome::Failed::cancelled, or the worker's error phase
// set with the cancel) carries `stopped`: true, absent otherwise. Any other
// component in error whose failure has a cause (FailureCause)
// carries `cause`: {"kind", and "path", "pid", "owner" where it names them},
// absent otherwise. While any component is in error the snapshot carries
// `mends`: what the failures need before another run can bring them, in the
// words both faces read (see mends.hpp), absent otherwise. Keys of the
// result: allDone, committed, comps, core, coreReady, (mends,) sig, t,
// totals.
json build_snapshot(Engine& engine);
json build_snapshot(Engine& engine, Clock::time_point now);

// What the tick task carries from one cycle to the next.
struct TickState {
  std::string last_sig;
  std::uint32_t quiet_cycles = 0;
};

// One cycle of the tick task without its sleep: builds a snapshot and emits
// it as "engine:tick" when its signature differs from the last emitted one
// or this is the tenth cycle since the last emit. True when it emitted.
bool tick_once(Engine& engine, TickState& state);

// The tick task's body: sleeps `period`, runs one cycle, and again, for
// ever. Holds the engine alive.
[[noreturn]] void tick_loop(std::shared_ptr<Engine> engine, std::chrono::milliseconds period);

// Starts tick_loop on a detached thread of its own (new_engine does).
void spawn_tick(const std::shared_ptr<Engine>& engine, std::chrono::milliseconds period);

}  // namespace veltrane::installer::engine
