#pragma once
// Where the host's kernel files are read from: "/proc" and "/sys", or a
// fixture tree that a test points them at before any reader runs.
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "veltrane/common/text.hpp"

namespace veltrane::runtime {

struct HostRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// The process-wide roots. Read by the sensor loop and the hardware profile.
const HostRoots& host_roots();

// Replaces the roots. Only before any other thread reads them (tests and
// their probe programs, at the start of main).
void set_host_roots(HostRoots roots);

// A whole small kernel file (at most 64 KiB are read), or nothing when it
// cannot be read.
std::optional<std::string> read_small(const std::filesystem::path& path);

// A number that fills the whole text after trimming white space, or nothing.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace veltrane::runtime
