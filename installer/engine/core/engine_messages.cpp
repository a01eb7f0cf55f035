/*
 * Builds the user-facing texts for the engine's boot and its tasks from their variable parts, with
 * memory sizes given as whole numbers.
 */
#include "veltrane/installer/core/engine_messages.hpp"

#include <cmath>
#include <string>

namespace veltrane::installer::engine_messages {

namespace {

// A whole number, the exact half going to the even neighbour (62.5 -> 62).
std::string whole_even(double x) {
  // NaN and infinities read as "0".
  if (!std::isfinite(x)) return std::to_string(0);
  const double low = std::floor(x);
  const double rest = x - low;
  double r = low;
  // Rounds up past the half, and at exactly .5 only when the floor is odd. For example, 62.5 has
  // floor 62, which is even, so it stays 62; 63.5 becomes 64.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(low, 2.0) != 0.0)) r = low + 1;
  return std::to_string(static_cast<long long>(r));
}

}  // namespace

std::string using_live_manifest(std::string_view release) {
  return "Using live manifest " + std::string(release) + " from the Veltrane installer feed";
}

std::string other_apple_chip(std::string_view chip) {
  return "This edition is tuned for a different Apple chip than your " + std::string(chip);
}

// 7.5 GB reads as "8" and 6.5 GB as "6".
std::string too_little_memory(double ram_gb, double min_gb) {
  return whole_even(ram_gb) + " GB memory detected; " + whole_even(min_gb) +
         " GB is the minimum";
}

std::string embedded_payload(std::string_view exe, std::size_t count) {
  return std::string(exe) + " (+" + std::to_string(count) + " embedded files)";
}

std::string no_thread(std::string_view error) {
  return "cannot start a thread: " + std::string(error);
}

}  // namespace veltrane::installer::engine_messages
