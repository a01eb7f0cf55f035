#pragma once
// Bytes from the operating system's secure random source (getrandom).
#include <cstddef>

namespace veltrane {

// Fills `buf` with `n` random bytes. Throws std::runtime_error, with the
// system's error text, only when the system has no random source to give.
void random_bytes(void* buf, std::size_t n);

}  // namespace veltrane
