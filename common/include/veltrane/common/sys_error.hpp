#pragma once
// Text of an operating-system error, in the one form the system uses
// everywhere: the system's message, a blank and "(os error N)", e.g.
// "No such file or directory (os error 2)". Callers (and tests) rely on
// the suffix to tell a lack of rights ("(os error 13)").
#include <string>

namespace veltrane {

std::string sys_error_text(int err);

// sys_error_text(errno), read at the call.
std::string last_sys_error();

}  // namespace veltrane
