#pragma once
// The application's version: the one constant that `rt_app_version` answers
// and the application's configuration carries.
#include <string_view>

namespace veltrane::runtime {

inline constexpr std::string_view kAppVersion = "1.5.1";

}  // namespace veltrane::runtime
