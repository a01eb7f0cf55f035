#include "mobile/answer_memory.hpp"

#include <malloc.h>

namespace veltrane::runtime::mobile {

bool give_back_big_blocks() {
#ifdef VELTRANE_SANITIZER_ALLOCATOR
  return true;
#else
  // mallopt answers 1 when it took the setting.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBlock)) == 1;
#endif
}

}  // namespace veltrane::runtime::mobile
