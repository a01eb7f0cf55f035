#include "mobile/answer_memory.hpp"

#include <malloc.h>

namespace veltrane::runtime::mobile {

bool give_back_big_blocks() {
  // mallopt answers 1 when it took the setting.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBlock)) == 1;
}

}  // namespace veltrane::runtime::mobile
