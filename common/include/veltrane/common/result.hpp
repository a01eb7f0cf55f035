#pragma once
// The one result type of the repository: a value or an error.
//
// Errors are constructed explicitly, `return Err{"text"};`, never from a bare
// value, so a function returning a string with a string error cannot be read
// both ways.
#include <string>

#include <tl/expected.hpp>

namespace veltrane {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

// The usual error: one text.
using Err = tl::unexpected<std::string>;

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace veltrane
