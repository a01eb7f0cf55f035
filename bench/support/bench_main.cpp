// The main of the Google Benchmark programs of bench/: Google Benchmark's
// own, but ending with status 3 when a figure missed its goal (goals.hpp),
// so that scripts/bench tells a missed goal from a run that went well.
#include <benchmark/benchmark.h>

#include "goals.hpp"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench::goal_missed() ? bench::kGoalMissedStatus : 0;
}
