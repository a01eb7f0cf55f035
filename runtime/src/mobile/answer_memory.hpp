#pragma once
// What big answers hold once they end goes back to the system.
//
// A big answer for a phone (a file of up to 16 MB is over 20 MB of JSON)
// passes through blocks of several MB: its parts as the desk page hands them
// over, the whole text, its parse, its text for the phone. Those are made on
// whichever thread of the command pool or the bridge's runtime takes them,
// and glibc gives each such thread an arena of its own. By default glibc
// maps a block of 128 KiB or more apart and unmaps it when freed, but the
// first such block freed raises that threshold to its own size (up to
// 32 MiB), so the later big blocks come from the arenas, which keep what is
// freed in them: the program's resting memory climbed with each round of
// big answers and stayed (about 270 MB more, in seven arenas of the pool's
// threads, after minutes idle).
//
// `give_back_big_blocks` fixes the threshold at `kBigBlock`: every block of
// that size or more is a mapping of its own, unmapped as soon as it is
// freed, whatever was freed before. Measured with `desk_flood_bench
// --memory`, that alone brings the program back to within 10 MB of its
// start after every round; bounding the arenas to four alone left it 215 MB
// up, and added nothing beside the threshold (runtime/README.md). Called
// once at start, before any thread of ours is started.
#include <cstddef>

// A build with AddressSanitizer runs on that tool's allocator, which has
// none of glibc's settings and maps and gives back its blocks its own way.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace veltrane::runtime::mobile {

inline constexpr std::size_t kBigBlock = 1024 * 1024;

// True when the allocator took the setting (and, on the sanitizer's
// allocator, where there is nothing to set).
bool give_back_big_blocks();

}  // namespace veltrane::runtime::mobile
