/*
 * Builds a Linux machine profile (CPU, RAM, disk, OS, host name, GPUs) from text sources named in
 * ProbeSources, a mount table, statvfs and the nvidia-smi tool, and turns profiles into JSON. The
 * parsers are pure functions of their input text and can be tested without a real machine;
 * probe_machine reads each source once, feeds it to its parser and fills a Profile. Disk space
 * follows one path: resolve the folder to its nearest existing ancestor, pick the mount that holds
 * it by longest mount point, measure that mount with statvfs and convert to decimal gigabytes with
 * one decimal.
 */
#include "veltrane/installer/machine/probe.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "veltrane/common/files.hpp"
#include "veltrane/common/spawn.hpp"
#include "veltrane/common/text.hpp"
#include "veltrane/common/utf8.hpp"

namespace veltrane::installer {

namespace fs = std::filesystem;

namespace {

// Absent values and NaN or infinite values both become null, so only finite numbers reach the
// JSON.
json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// Splits a text into lines; a trailing "\r" is dropped from each, and an
// empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A last line without '\n' ends the loop here; a text ending in '\n' ends because nothing is
    // left, so "a\n" gives one line and "a\n\nb" gives three, the middle one empty.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A decimal floating-point number, the whole text: optional sign, digits with
// an optional fraction and exponent, or inf / infinity / nan.
std::optional<double> parse_number(std::string_view s) {
  // std::from_chars does not accept a leading '+', so one is stripped here; "+-1" and "++1" are
  // still rejected.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used, so "12 MiB" gives nothing rather than 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A missing or unreadable file reads as empty, which every parser here treats as no data.
std::string read_text_or_empty(const fs::path& path) {
  auto text = read_file(path);
  return text ? *text : std::string();
}

// "key<blank/tab>: value" lines of one /proc/cpuinfo block.
std::optional<std::string_view> cpuinfo_value(std::string_view line, std::string_view key) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits, so a value that itself contains ':' is kept whole.
  if (text::trim(line.substr(0, colon)) != key) return std::nullopt;
  return text::trim(line.substr(colon + 1));
}

std::optional<unsigned long> parse_hex(std::string_view s) {
  // from_chars with base 16 does not accept the "0x" prefix, so it is stripped first; "0x1f" gives
  // 31, while "0x" alone or "zz" give nothing.
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Arm cores report implementer and part numbers instead of a model name; the
// names are the vendors' own.
std::string arm_core_name(unsigned long implementer, unsigned long part) {
  struct Core {
    unsigned long implementer;
    unsigned long part;
    const char* name;
  };
  static constexpr std::array<Core, 29> kCores{{
      {0x41, 0xd03, "Cortex-A53"},  {0x41, 0xd04, "Cortex-A35"},  {0x41, 0xd05, "Cortex-A55"},
      {0x41, 0xd07, "Cortex-A57"},  {0x41, 0xd08, "Cortex-A72"},  {0x41, 0xd09, "Cortex-A73"},
      {0x41, 0xd0a, "Cortex-A75"},  {0x41, 0xd0b, "Cortex-A76"},  {0x41, 0xd0c, "Neoverse-N1"},
      {0x41, 0xd0d, "Cortex-A77"},  {0x41, 0xd40, "Neoverse-V1"}, {0x41, 0xd41, "Cortex-A78"},
      {0x41, 0xd44, "Cortex-X1"},   {0x41, 0xd46, "Cortex-A510"}, {0x41, 0xd47, "Cortex-A710"},
      {0x41, 0xd48, "Cortex-X2"},   {0x41, 0xd49, "Neoverse-N2"}, {0x41, 0xd4b, "Cortex-A78C"},
      {0x41, 0xd4d, "Cortex-A715"}, {0x41, 0xd4e, "Cortex-X3"},   {0x41, 0xd4f, "Neoverse-V2"},
      {0x41, 0xd80, "Cortex-A520"}, {0x41, 0xd81, "Cortex-A720"}, {0x41, 0xd82, "Cortex-X4"},
      {0x41, 0xd84, "Neoverse-V3"}, {0x41, 0xd85, "Cortex-X925"}, {0x41, 0xd87, "Cortex-A725"},
      {0x4e, 0x003, "Denver 2"},    {0x4e, 0x004, "Carmel"},
  }};
  // An implementer and part pair not in the table gives an empty name, which leaves the CPU brand
  // empty.
  for (const auto& core : kCores) {
    if (core.implementer == implementer && core.part == part) return core.name;
  }
  return {};
}

// Value of KEY=VALUE in an os-release style text, surrounding double quotes
// removed.
std::optional<std::string> release_value(std::string_view text, std::string_view key) {
  for (auto line : split_lines(text)) {
    line = text::trim(line);
    const auto eq = line.find('=');
    // The key is compared whole before '=', so "NAME" does not match a "PRETTY_NAME=" line; the
    // first matching line wins. For VERSION_ID="22.04" the result is 22.04.
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    auto value = line.substr(eq + 1);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::string host_name() {
  std::array<char, 256> buf{};
  // One byte less than the buffer is offered, so the zero-filled last byte still ends the string
  // if the name is cut short.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string name(buf.data());
  // A name that is not valid UTF-8 becomes empty rather than going into the JSON profile.
  return utf8::is_valid(name) ? name : std::string();
}

// Mount tables write space, tab, newline and backslash in mount points as three-digit octal
// escapes; these four are turned back into their characters.
std::string decode_mount_point(std::string_view raw) {
  std::string out(raw);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = out.find(from, pos)) != std::string::npos) {
      out.replace(pos, from.size(), to);
      pos += to.size();
    }
  };
  replace_all("\\134", "\\");
  replace_all("\\040", " ");
  replace_all("\\011", "\t");
  replace_all("\\012", "\n");
  return out;
}

// On overflow the result sticks at the largest 64-bit value instead of wrapping to a small size.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// statvfs of one mount, an interrupted call retried; nothing on failure or
// when the file system has no size.
std::optional<probe::MountSpace> measure(const probe::Mount& mount) {
  struct statvfs st {};
  int rc = 0;
  do {
    rc = ::statvfs(mount.mount_point.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  // f_blocks and f_bavail count in f_frsize units; when a system reports it as 0, f_bsize is used
  // instead.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  probe::MountSpace space;
  space.mount_point = mount.mount_point;
  space.total_bytes = saturating_mul(st.f_blocks, unit);
  // f_bavail is the space unprivileged users may still fill, not the raw free block count.
  space.available_bytes = saturating_mul(st.f_bavail, unit);
  if (space.total_bytes == 0) return std::nullopt;
  return space;
}

// Serves as an existence test: false both for a missing path and for one whose parent cannot be
// searched.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the mount point `point` holds `path`: the same folder, or one
// below it. Folder names are compared whole and case-sensitively, so "/home"
// holds neither "/home2" nor "/Home".
bool holds(std::string_view point, std::string_view path) {
  if (point.empty() || !path.starts_with(point)) return false;
  // A point ending in '/' (the root) holds every path that starts with it; otherwise the next
  // character must begin a new folder, so holds("/home", "/home2") is false because path[5] is
  // '2'.
  if (path.size() == point.size() || point.back() == '/') return true;
  return path[point.size()] == '/';
}

// The index of the mount that holds `path`: the one with the longest mount
// point that holds it, the first listed among equally long ones (stacked
// mounts on one point are measured through that point alike).
template <class List, class PointOf>
std::optional<std::size_t> holder(std::string_view path, const List& mounts, PointOf point_of) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const std::string& point = point_of(mounts[i]);
    if (!holds(point, path)) continue;
    // The strict comparison keeps the first of equally long points. For mounts "/", "/home",
    // "/home/x" and path "/home/x/y", all three hold it and "/home/x" wins with length 7.
    if (!best || point.size() > best_len) {
      best = i;
      best_len = point.size();
    }
  }
  return best;
}

probe::DiskSpace in_gb(const probe::MountSpace& mount) {
  probe::DiskSpace space;
  // Decimal gigabytes: 512110190592 available bytes give 512.1.
  space.free_gb = probe::round1(static_cast<double>(mount.available_bytes) / 1e9);
  space.total_gb = probe::round1(static_cast<double>(mount.total_bytes) / 1e9);
  return space;
}

}  // namespace

json to_json(const Gpu& gpu) {
  json out = json::object();
  out["name"] = gpu.name;
  out["vramGb"] = number_or_null(gpu.vram_gb);
  return out;
}

json to_json(const Profile& p) {
  json gpus = json::array();
  for (const auto& gpu : p.gpus) gpus.push_back(to_json(gpu));
  json out = json::object();
  out["os"] = p.os;
  out["osVersion"] = p.os_version;
  out["arch"] = p.arch;
  out["hostname"] = p.hostname;
  out["cpu"] = p.cpu;
  out["cores"] = p.cores;
  out["ramGb"] = number_or_null(p.ram_gb);
  out["gpus"] = std::move(gpus);
  // Absent Apple generation or chip is written as null, not as 0 or "".
  out["appleGen"] = p.apple_gen ? json(*p.apple_gen) : json(nullptr);
  out["appleChip"] = p.apple_chip ? json(*p.apple_chip) : json(nullptr);
  out["isDgx"] = p.is_dgx;
  out["diskFreeGb"] = number_or_null(p.disk_free_gb);
  out["diskTotalGb"] = number_or_null(p.disk_total_gb);
  return out;
}

namespace probe {

// std::round rounds halves away from zero: 7.46 gives 74.6, rounded to 75, so 7.5.
double round1(double x) { return std::round(x * 10.0) / 10.0; }

// Gives the tool's standard output, decoded as UTF-8 with bad bytes replaced and trimmed; nothing
// when it cannot start, runs past `limit` or exits unsuccessfully. Standard error is discarded.
std::optional<std::string> run_capture(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
  process::SpawnOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Its own group, so that a hung tool and whatever it started die together
  // at the deadline.
  options.group = process::Group::Own;
  options.stderr_mode = process::Output::Null;
  auto ran = process::run(std::move(options), limit);
  if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
  return std::string(text::trim(utf8::lossy(ran->out)));
}

std::vector<Gpu> probe_nvidia_gpus() {
  // A missing tool, a failure or a timeout after 1.5 seconds all give an empty list; otherwise
  // each output line becomes one GPU.
  auto out =
      run_capture("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
                  std::chrono::milliseconds(1500));
  std::vector<Gpu> gpus;
  if (!out) return gpus;
  for (auto line : split_lines(*out)) gpus.push_back(parse_nvidia_line(line));
  return gpus;
}

// Reads "name, memory" with memory in MiB: "NVIDIA A100, 40960" gives 40960 / 1024 = 40.0 GB.
// Without a comma, or with a non-numeric figure, only the name is set.
Gpu parse_nvidia_line(std::string_view line) {
  Gpu gpu;
  const auto comma = line.find(',');
  gpu.name = std::string(text::trim(line.substr(0, comma)));
  if (comma == std::string_view::npos) return gpu;
  auto rest = line.substr(comma + 1);
  const auto memory = text::trim(rest.substr(0, rest.find(',')));
  if (auto mib = parse_number(memory)) gpu.vram_gb = round1(*mib / 1024.0);
  return gpu;
}

// Reads "name|bytes" lines; a line without '|', an empty name or one containing "Basic Display" or
// "Remote" gives nothing. Bytes become GiB: 2147483648 gives 2.0.
std::optional<Gpu> parse_video_controller_line(std::string_view line) {
  const auto bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  Gpu gpu;
  gpu.name = std::string(text::trim(line.substr(0, bar)));
  if (gpu.name.empty() || text::contains(gpu.name, "Basic Display") ||
      text::contains(gpu.name, "Remote")) {
    return std::nullopt;
  }
  if (auto bytes = parse_number(text::trim(line.substr(bar + 1)))) {
    if (*bytes > 0 && *bytes < 4.2e9) gpu.vram_gb = round1(*bytes / 1073741824.0);
  }
  return gpu;
}

// "Apple M2 Pro" gives 2; "Apple Max" has no digits after " M" and gives nothing, as does a number
// too large for 32 bits.
std::optional<std::uint32_t> apple_generation(std::string_view brand) {
  const auto at = brand.find(" M");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = brand.substr(at + 2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint32_t gen = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, gen);
  if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
  return gen;
}

// Counts every "processor" line as one core; the brand comes from the first processor block only,
// with "model name" preferred over the implementer and part lookup. Four blocks give count 4 and
// the first block's name.
CpuFacts parse_cpuinfo(std::string_view text) {
  CpuFacts facts;
  bool in_first = true;  // still inside the first processor's block
  bool seen_processor = false;
  std::optional<std::string> model_name;
  std::optional<unsigned long> implementer, part;
  for (auto line : split_lines(text)) {
    if (cpuinfo_value(line, "processor")) {
      // The second "processor" line closes the first block; lines before any processor line are
      // read as part of it.
      if (seen_processor) in_first = false;
      seen_processor = true;
      ++facts.count;
      continue;
    }
    if (!in_first) continue;
    // Only the first value of each key is kept.
    if (auto v = cpuinfo_value(line, "model name"); v && !model_name) model_name = std::string(*v);
    if (auto v = cpuinfo_value(line, "CPU implementer"); v && !implementer)
      implementer = parse_hex(*v);
    if (auto v = cpuinfo_value(line, "CPU part"); v && !part) part = parse_hex(*v);
  }
  // Even a brand found before any processor line is dropped here.
  if (facts.count == 0) return facts;  // no processor entry: no brand either
  if (model_name) {
    facts.brand = *model_name;
  } else if (implementer && part) {
    facts.brand = arm_core_name(*implementer, *part);
  }
  return facts;
}

std::uint64_t parse_meminfo_total(std::string_view text) {
  for (auto line : split_lines(text)) {
    if (!line.starts_with("MemTotal:")) continue;
    // 9 is the length of "MemTotal:".
    auto rest = text::trim(line.substr(9));
    std::uint64_t kib = 0;
    // The figure is always in kB, meaning KiB.
    if (std::from_chars(rest.data(), rest.data() + rest.size(), kib).ec != std::errc()) return 0;
    return saturating_mul(kib, 1024);
  }
  return 0;
}

// Each part prefers os-release and falls back to lsb-release: VERSION_ID=22.04 and NAME="Ubuntu"
// give "Linux 22.04 Ubuntu"; with neither source the result is "Linux  ".
std::string os_version(std::string_view os_release, std::string_view lsb_release) {
  auto version = release_value(os_release, "VERSION_ID");
  if (!version) version = release_value(lsb_release, "DISTRIB_RELEASE");
  auto name = release_value(os_release, "NAME");
  if (!name) name = release_value(lsb_release, "DISTRIB_ID");
  return "Linux " + version.value_or("") + " " + name.value_or("");
}

// Takes the first three blank- or tab-separated fields of each line, decoding the second; further
// fields are ignored and shorter lines skipped.
std::vector<Mount> parse_mounts(std::string_view text) {
  std::vector<Mount> mounts;
  for (auto line : split_lines(text)) {
    std::array<std::string_view, 3> fields{};
    std::size_t n = 0;
    std::size_t pos = 0;
    while (n < fields.size()) {
      pos = line.find_first_not_of(" \t", pos);
      if (pos == std::string_view::npos) break;
      const auto end = line.find_first_of(" \t", pos);
      fields[n++] = line.substr(pos, end == std::string_view::npos ? line.npos : end - pos);
      if (end == std::string_view::npos) break;
      pos = end;
    }
    if (n < fields.size()) continue;
    mounts.push_back(Mount{std::string(fields[0]), decode_mount_point(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

DiskSpace disk_for_key(std::string_view key, const std::vector<MountSpace>& mounts) {
  // Picks among mounts already measured, by the same longest-point rule; no holder gives a default
  // DiskSpace.
  const auto at = holder(key, mounts, [](const MountSpace& m) -> const std::string& { return m.mount_point; });
  if (!at) return {};
  return in_gb(mounts[*at]);
}

DiskSpace disk_for_path(const fs::path& path, const fs::path& mounts_file) {
  if (path.empty()) return {};
  // A folder that does not exist yet is measured on its nearest existing
  // ancestor.
  std::error_code ec;
  // absolute can fail, for instance when the current folder cannot be read; then nothing is known.
  fs::path at = fs::absolute(path, ec);
  if (ec) return {};
  while (!metadata_readable(at)) {
    const auto parent = at.parent_path();
    // Reaching the root without a readable path gives up.
    if (parent == at) return {};
    at = parent;
  }
  // Resolving links measures a folder on the mount where its target lives; if resolving fails, the
  // plain normalized path is used. For a missing "/data/models/new" under an existing "/data", the
  // mount holding "/data" is measured.
  auto resolved = fs::canonical(at, ec);
  const std::string key = (ec ? at.lexically_normal() : resolved).native();

  // The file system that holds the folder is measured, whatever its kind;
  // when it cannot be, nothing is known (another file system's figures
  // would name the wrong drive).
  const auto mounts = parse_mounts(read_text_or_empty(mounts_file));
  const auto held = holder(key, mounts, [](const Mount& m) -> const std::string& { return m.mount_point; });
  if (!held) return {};
  const auto space = measure(mounts[*held]);
  if (!space) return {};
  return in_gb(*space);
}

Profile probe_machine(const std::string& models, const ProbeSources& sources) {
  Profile p;
  const auto cpu = parse_cpuinfo(read_text_or_empty(sources.cpuinfo));
  p.cpu = cpu.brand;
  p.cores = cpu.count;
  const auto ram_bytes = parse_meminfo_total(read_text_or_empty(sources.meminfo));
  // RAM in GiB: 16710053888 bytes give 15.56, rounded to 15.6.
  p.ram_gb = round1(static_cast<double>(ram_bytes) / 1073741824.0);
  // Disk figures are for the models folder, not for the system root.
  const auto disk = disk_for_path(models, sources.mounts);
  p.disk_free_gb = disk.free_gb;
  p.disk_total_gb = disk.total_gb;
  p.os = std::string(paths::build_os());
  p.os_version =
      os_version(read_text_or_empty(sources.os_release), read_text_or_empty(sources.lsb_release));
  p.arch = std::string(paths::build_arch());
  p.hostname = host_name();

  p.gpus = probe_nvidia_gpus();
  const bool dgx_release = metadata_readable(sources.dgx_release);
  bool unified = false;
  for (const auto& gpu : p.gpus) {
    // Any GPU whose name contains "GB10" or "DGX" marks the machine as sharing memory between CPU
    // and GPU.
    unified = unified || text::contains(gpu.name, "GB10") || text::contains(gpu.name, "DGX");
  }
  if (unified) {
    // The GPU shares the system memory.
    p.is_dgx = true;
    for (auto& gpu : p.gpus) {
      // Such GPUs with no memory figure of their own are given the system RAM figure.
      if (!gpu.vram_gb) gpu.vram_gb = p.ram_gb;
    }
  } else {
    // Without such a GPU, only the presence of the dgx_release file decides.
    p.is_dgx = dgx_release;
  }
  return p;
}

}  // namespace probe
}  // namespace veltrane::installer
