#pragma once
// How a daemon reply becomes a command's answer: the value as it is (objects
// keep the sorted member order they were read into), or the error text
// unchanged.
#include <utility>

#include "commands/call.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::local_runtime {

inline runtime::Answer answer_of(Result<json> reply) {
  if (!reply) return Err{std::move(reply.error())};
  return ordered_json(*reply);
}

}  // namespace veltrane::local_runtime
