#pragma once
// The machine probe: operating system, processor, memory, graphics
// processors, whether this is an NVIDIA DGX system, and the free space where
// models go. It never fails: a fact that cannot be learned falls back to an
// empty or absent value.
//
// Units: memory and video memory in GiB (2^30 bytes), disk space in GB (10^9
// bytes), each rounded to one decimal with halves away from zero.
//
// Threads: everything here blocks the calling thread (file reads, and the
// external programs for at most their time limit). Run the probe on a worker,
// never on a thread that must stay responsive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/machine/dirs.hpp"

namespace veltrane::installer {

struct Gpu {
  std::string name;
  std::optional<double> vram_gb;  // `vramGb`, GiB

  friend bool operator==(const Gpu&, const Gpu&) = default;
};

struct Profile {
  std::string os;          // "linux" in this build
  std::string os_version;  // `osVersion`: "Linux {VERSION_ID} {NAME}"
  std::string arch;        // the build's architecture
  std::string hostname;    // "" when it cannot be read
  std::string cpu;         // the first processor's brand name, "" when none
  std::uint64_t cores = 0;
  double ram_gb = 0;  // `ramGb`, GiB
  std::vector<Gpu> gpus;
  std::optional<std::uint32_t> apple_gen;  // `appleGen`
  std::optional<std::string> apple_chip;   // `appleChip`
  bool is_dgx = false;                     // `isDgx`
  std::optional<double> disk_free_gb;      // `diskFreeGb`, GB
  std::optional<double> disk_total_gb;     // `diskTotalGb`, GB

  friend bool operator==(const Profile&, const Profile&) = default;
};

// The JSON form: keys are the camelCase names above; absent values and
// numbers that are not finite are written as null.
json to_json(const Gpu& gpu);
json to_json(const Profile& profile);

namespace probe {

// x rounded to one decimal, halves away from zero.
double round1(double x);

// Where the probe reads its facts. The defaults are the system's own files;
// tests point them at fixtures.
struct ProbeSources {
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path lsb_release = "/etc/lsb-release";
  std::filesystem::path mounts = "/proc/mounts";
  std::filesystem::path dgx_release = "/etc/dgx-release";
};

// Probes the machine; `models` is the folder whose file system is measured.
Profile probe_machine(const std::string& models, const ProbeSources& sources = {});

// Runs a program (looked up on PATH) with its arguments and stdin on
// /dev/null. Its standard output, made valid UTF-8 and trimmed, or nothing
// when it cannot be started, does not end within `limit` (it is then killed
// with its process group) or exits without success.
std::optional<std::string> run_capture(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit);

// `nvidia-smi --query-gpu=name,memory.total --format=csv,noheader,nounits`
// with a 1.5 s limit, one Gpu per output line; empty when the tool is
// missing, fails or times out.
std::vector<Gpu> probe_nvidia_gpus();

// "NVIDIA GB10, 122570" → name "NVIDIA GB10", vramGb from MiB; no vramGb when
// the memory field is missing or not a number.
Gpu parse_nvidia_line(std::string_view line);

// One "Name|AdapterRAM" line of the Windows video-controller query: nothing
// without "|", for an empty name, or one containing "Basic Display" or
// "Remote"; vramGb only for 0 < bytes < 4.2e9.
std::optional<Gpu> parse_video_controller_line(std::string_view line);

// The chip generation in a processor brand: the digits right after the first
// " M" ("Apple M2 Pro" → 2); nothing when there are none or they overflow.
std::optional<std::uint32_t> apple_generation(std::string_view brand);

// The facts of /proc/cpuinfo: the first processor's brand name (trimmed; on
// Arm, where the kernel gives no model name, the core's name from its
// implementer and part numbers when known) and the number of processors.
struct CpuFacts {
  std::string brand;
  std::uint64_t count = 0;
};
CpuFacts parse_cpuinfo(std::string_view text);

// MemTotal of /proc/meminfo in bytes; 0 when missing.
std::uint64_t parse_meminfo_total(std::string_view text);

// "Linux {VERSION_ID} {NAME}" from the os-release text, each value falling
// back to DISTRIB_RELEASE / DISTRIB_ID of the lsb-release text, "" when both
// lack it; surrounding double quotes removed.
std::string os_version(std::string_view os_release, std::string_view lsb_release);

// One line of /proc/mounts: every mounted file system, whatever its kind
// (memory, network and read-only ones included), since any can hold the
// models folder.
struct Mount {
  std::string device;
  std::string mount_point;  // octal escapes decoded
  std::string kind;

  friend bool operator==(const Mount&, const Mount&) = default;
};
std::vector<Mount> parse_mounts(std::string_view text);

// A mounted file system with its sizes, as the disk measure needs it.
struct MountSpace {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// Free and total space in GB, one decimal; both absent when no mount matched.
struct DiskSpace {
  std::optional<double> free_gb;
  std::optional<double> total_gb;

  friend bool operator==(const DiskSpace&, const DiskSpace&) = default;
};

// The figures of the mount that holds `key` (an absolute, resolved path): the
// longest mount point that is `key` itself or one of its parent folders,
// compared whole and case-sensitively ("/home" holds neither "/home2" nor
// "/Home"); the first of equally long ones.
DiskSpace disk_for_key(std::string_view key, const std::vector<MountSpace>& mounts);

// The space of the file system holding `path`: its nearest existing
// ancestor, resolved, is matched against the mounts of `mounts_file` as
// `disk_for_key` says, and that mount is measured with statvfs. Nothing is
// known when no mount holds it or that one cannot be measured (or has no
// size); the figures of another file system are never given instead.
DiskSpace disk_for_path(const std::filesystem::path& path,
                        const std::filesystem::path& mounts_file = "/proc/mounts");

}  // namespace probe
}  // namespace veltrane::installer
