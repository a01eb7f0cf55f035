#pragma once
// The application context handed to the shell at start: identity, the main
// window and the embedded page. Built once per process; every value is a
// constant of the build.
#include <brisel/context.hpp>

namespace veltrane::runtime {

inline constexpr const char* kProductName = "Orvalis";
inline constexpr const char* kAppIdentifier = "com.veltrane.orvalis";

// Throws when a constant of the build does not hold (a defect of the build).
brisel::Context build_context();

}  // namespace veltrane::runtime
