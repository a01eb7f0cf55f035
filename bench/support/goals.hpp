#pragma once
// A benchmark program's goals. Each figure with a goal is judged where it is
// printed, through `goal`; a program with a goal missed ends with status 3
// once every benchmark of it has run (bench_main.cpp), which scripts/bench's
// summary reads as "goal missed". A figure is never a failure: the program's
// other statuses stay those of Google Benchmark.
#include <atomic>

namespace bench {

inline std::atomic<bool>& goal_missed_flag() {
  static std::atomic<bool> missed{false};
  return missed;
}

// "met", or "MISSED" (remembered for the program's status), for a figure
// that `met` its goal or not.
inline const char* goal(bool met) {
  if (!met) goal_missed_flag().store(true);
  return met ? "met" : "MISSED";
}

// Whether any figure of this run missed its goal.
inline bool goal_missed() { return goal_missed_flag().load(); }

// The status of a program whose goals were missed: scripts/bench's
// "goal missed".
inline constexpr int kGoalMissedStatus = 3;

}  // namespace bench
