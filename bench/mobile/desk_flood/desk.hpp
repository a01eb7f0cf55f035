#pragma once
// The desk program and the stand-in daemon as the desk flood benchmark sees
// them: the stand-in's fault switches, the desk's threads and memory from
// /proc, and the figures of a row.
#include <sys/types.h>

#include <string>
#include <vector>

namespace veltrane::bench::desk_flood {

// The stand-in daemon's bearer token.
inline constexpr const char* kToken = "desk-flood-bench-token";
// A stalled route of the stand-in: longer than the benchmark.
inline constexpr int kStallMs = 600'000;
// The file that phones ask for, as the stand-in lists it: 15 MB in an
// attempt of night-aurora.
inline constexpr const char* kFileName = "silent-flood.bin";
inline constexpr const char* kFileFault =
    R"({"artifact":{"job":"night-aurora","seq":1,"name":"silent-flood.bin","bytes":15000000,"seed":9}})";
// Files of 1.2 MB and 4 MB in the same attempt, for the memory rounds.
inline constexpr const char* kSmallFileName = "memory-small.bin";
inline constexpr const char* kSmallFileFault =
    R"({"artifact":{"job":"night-aurora","seq":1,"name":"memory-small.bin","bytes":1200000,"seed":10}})";
inline constexpr const char* kMiddleFileName = "memory-middle.bin";
inline constexpr const char* kMiddleFileFault =
    R"({"artifact":{"job":"night-aurora","seq":1,"name":"memory-middle.bin","bytes":4000000,"seed":11}})";

// Sets one of the stand-in's fault switches (its HTTP API on 8088).
void standin_fault(const std::string& body);
// The stand-in holds every request of `method` to `path` unanswered.
void stall_route(const char* method, const std::string& path);

// The desk program's threads and resident memory (MiB), from /proc.
struct Usage {
  long threads = 0;
  double rss_mib = 0;
};
Usage usage_of(pid_t pid);
// The resident memory (MiB) of the desk program's descendants (its web
// processes), from /proc.
double descendants_rss_mib(pid_t root);

double median(std::vector<double> v);
double slowest(const std::vector<double>& v);

}  // namespace veltrane::bench::desk_flood
