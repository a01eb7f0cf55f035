#pragma once
// The install worker: after the commit it takes the committed components one
// at a time, in order. For each it waits for the component's downloads, puts
// the artifacts in place (a component made only of two or more Debian
// packages in one package transaction), runs the post steps and sets the
// final phase; a component whose installation fails and that names a
// fallback partner in the order is retried together with the partner's
// packages. After each component it has worked on, and once at the end, it
// checks the two milestones: "core-ready" (every core component finished)
// and "all-done" (every committed component finished), writing held-back
// provider keys just before each is announced.
//
// Threads: the worker is one engine task (a thread of its own). It holds no
// engine lock while it waits.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/result.hpp"
#include "veltrane/installer/core/engine.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"

namespace veltrane::installer::engine {

// Starts install_worker as an engine task and returns at once. When no
// thread can be started the components stay queued and the error is logged.
void spawn_worker(const std::shared_ptr<Engine>& engine, const std::vector<std::string>& order);

// The walk over `order`. Blocking; no result. Once the engine is closing it
// takes no further component (and announces no milestone).
void install_worker(const std::shared_ptr<Engine>& engine, const std::vector<std::string>& order);

// Whether a step whose administrator helper ended under it (`end`, as
// elevated::last_helper_end gives it) was ended by the run's stop, and so
// is stopped rather than failed: the engine is closing when the end is
// read, or the helper was ended by a stop's signal (SIGINT, SIGTERM,
// SIGHUP) and the engine starts closing within `wait` (the signal reached
// the program with the helper, and the program takes it within moments;
// the worker waits EngineOptions::helper_stop_wait). A helper that
// exited (the operator cancelled the authentication) with no stop asked
// for is a failure, and so is one a stop's signal ended with no stop of
// the run after it (someone ended the helper alone). Every failure of a
// component, the retry with its partner too, is judged here.
bool helper_end_is_the_stop(const Engine& engine, const elevated::HelperEnd& end,
                            std::chrono::milliseconds wait);

// Waits until the job's outcome is no longer pending: the ready file, or the
// failure (its message, and whether it was the job's cancel); "download task
// ended unexpectedly" when the job's task went without leaving an outcome.
Result<JobOutcome::Ready, JobOutcome::Failed> watch_download(const Job& job);

// Evaluates the milestones over the committed order and announces each one
// whose flag it claims ("core-ready" first), writing the held-back keys
// before each announcement.
void check_milestones(const std::shared_ptr<Engine>& engine);

// One pass of the task that shows a package transaction's progress on its
// jobs while the transaction runs: the transaction's `verified` amount is
// handed out over `jobs` in order, each job's `verified` set to the smaller
// of its `total` and what is left. The worker runs it at once and then every
// EngineOptions::spread_period until the transaction returns.
void spread_batch_progress(const JobProgress& batch,
                           const std::vector<std::shared_ptr<JobProgress>>& jobs);

// The phase message while one artifact of `method` is installed:
// "Unpacking", "Installing package", "Copying to Applications", "Placing
// app", "Placing model files" or "Installing".
std::string_view installing_text(std::string_view method);

}  // namespace veltrane::installer::engine
