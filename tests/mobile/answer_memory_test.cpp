// What big answers hold goes back to the system once they end: a big block
// freed on a thread of its own is unmapped at once, however many big blocks
// were freed before it. Each row runs in a child process of its own, so the
// allocator's settings reach no other test.
#include "mobile/answer_memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltrane::runtime::mobile {
namespace answer_memory_test {

// Bytes in mappings of their own.
std::size_t mapped_bytes() { return ::mallinfo2().hblkhd; }

// In the child: with the settings (or without), allocates a block of
// `bytes`, writes it and frees it on a thread of its own, three times, as a
// pool thread does with big answers; exits 0 when the third block was a
// mapping of its own, unmapped when freed, and 1 when it was not.
[[noreturn]] void third_block_in_child(bool settings, std::size_t bytes) {
  if (settings && !give_back_big_blocks()) _exit(2);
  const std::size_t base = mapped_bytes();
  std::size_t during = 0;
  std::size_t after = 0;
  for (int i = 0; i < 3; ++i) {
    std::thread pool_thread([&] {
      auto* block = static_cast<char*>(std::malloc(bytes));
      if (!block) _exit(3);
      std::memset(block, 1, bytes);
      asm volatile("" : : "r"(block) : "memory");  // the block is made, not optimised away
      during = mapped_bytes();
      std::free(block);
      after = mapped_bytes();
    });
    pool_thread.join();
  }
  _exit(during >= base + bytes && after <= base ? 0 : 1);
}

TEST(AnswerMemory, ABigBlockGoesBackWhenFreedHoweverManyWentBefore) {
#ifdef VELTRANE_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "glibc's allocator is not the one in use (AddressSanitizer's is)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool settings;
    std::size_t bytes;
    int exit;  // 0: its own mapping, given back; 1: kept in an arena
  } rows[] = {
      {"a 20 MB answer's text", true, 20 * 1000 * 1000, 0},
      {"a part of 1 MiB", true, kBigBlock, 0},
      {"just under a big block: from the arena", true, kBigBlock - 64 * 1024, 1},
      // The allocator's own way, which the settings mend: the first big
      // block freed raises the threshold, and the later ones are kept.
      {"without the settings, a 20 MB answer's text", false, 20 * 1000 * 1000, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(third_block_in_child(row.settings, row.bytes), ::testing::ExitedWithCode(row.exit), "");
  }
#endif
}

TEST(AnswerMemory, TheProductsOwnSetting) {
  EXPECT_EQ(kBigBlock, 1024u * 1024u);
}

}  // namespace answer_memory_test
}  // namespace veltrane::runtime::mobile
