#pragma once
// The daemon's status reduced for the page: `LocalRuntimeStatus`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

// The daemon's model folder when its answers name none.
inline constexpr std::string_view kDefaultModelsDir = "/var/lib/veltrane/models";

// Written to the page with its members in this order, every member present.
struct LocalRuntimeStatus {
  bool available = false;
  bool running = false;
  bool healthy = false;  // always equal to `running`
  std::uint16_t port = 11435;
  std::optional<std::uint32_t> pid;
  std::string backend = "cuda";
  std::string models_dir;
  std::optional<std::string> binary_path;  // always null
  std::uint64_t model_count = 0;
  std::optional<std::string> error;
};

// {"available",…,"error"} in the declared order.
ordered_json to_json(const LocalRuntimeStatus& status);

// The reduction of one answer to GET /admin/status: the document, or the
// transport's error text. Pure; never fails.
LocalRuntimeStatus reduce_status(const Result<json>& reply);

// Asks the daemon for its status and reduces the answer. Never fails: an
// unreachable daemon gives `available` false with the error text.
LocalRuntimeStatus daemon_status();

}  // namespace veltrane::local_runtime
