#pragma once
// What a command body receives and returns. Bodies live next to the
// subsystem they belong to and are named in the command table.
#include <brisel/app.hpp>
#include <brisel/invoke.hpp>

#include <memory>

#include "runtime_state.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::runtime {

// One call being answered: the page's call (name, arguments, channels) and
// the application handle (events, managed state, tasks).
struct Call {
  brisel::Invoke& invoke;
  const brisel::AppHandle& app;
};

// A body's answer: the value to resolve the call with, or the error text to
// reject it with.
using Answer = Result<ordered_json>;
using Body = Answer (*)(Call&);

// The managed `RuntimeState`, or the error text for a call made before it
// was managed.
Result<std::shared_ptr<RuntimeState>> state_of(const Call& c);

}  // namespace veltrane::runtime
