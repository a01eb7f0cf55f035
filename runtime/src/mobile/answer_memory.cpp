#include "mobile/answer_memory.hpp"

#include <malloc.h>

namespace veltrane::runtime::mobile {

bool give_back_big_blocks() {
  // mallopt answers 1 when it took the setting.
  const bool threshold = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBlock)) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, kArenas) == 1;
  return threshold && arenas;
}

}  // namespace veltrane::runtime::mobile
