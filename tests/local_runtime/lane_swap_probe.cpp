// One party of a lane manifest race, in a process of its own.
//
//   lane_swap_probe swap <manifest> <lane> <rounds>
//     swaps the lane to "<lane>1.gguf", "<lane>2.gguf", … in turn, <rounds>
//     times (0: until killed), going on after a failed swap; exits 1 when
//     any failed, with the first error on standard error.
//   lane_swap_probe watch <manifest> <stop file>
//     reads the manifest over and over until the stop file exists; each text
//     read must be non-empty and read as a lane manifest. Prints the number
//     of reads and exits 1 when any read did not, with the first such text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_runtime/lane_swap.hpp"
#include "veltrane/core/manifest.hpp"

namespace {

using namespace veltrane;

int swap(const char* manifest, const std::string& lane, long rounds) {
  long failed = 0;
  for (long i = 1; rounds == 0 || i <= rounds; ++i) {
    auto done = local_runtime::rewrite_manifest(manifest, lane, lane + std::to_string(i) + ".gguf");
    if (!done && failed++ == 0) {
      std::fprintf(stderr, "swap %s round %ld: %s\n", lane.c_str(), i, done.error().c_str());
    }
  }
  if (failed > 0) std::fprintf(stderr, "swap %s: %ld of %ld failed\n", lane.c_str(), failed, rounds);
  return failed > 0 ? 1 : 0;
}

// The whole file as it is now; nothing when it cannot be opened.
bool read_all(const char* path, std::string& out) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

int watch(const char* manifest, const char* stop) {
  long reads = 0;
  long bad = 0;
  std::string first_bad;
  std::string text;
  struct stat st {};
  while (::stat(stop, &st) != 0) {
    if (!read_all(manifest, text)) {
      ++bad;
      if (first_bad.empty()) first_bad = "(no file)";
      continue;
    }
    ++reads;
    if (text.empty() || !core::manifest::parse_lanes(text)) {
      if (bad++ == 0) first_bad = text.empty() ? "(empty)" : text;
    }
  }
  std::printf("reads %ld bad %ld\n", reads, bad);
  if (bad > 0) {
    std::printf("first bad:\n%s\n", first_bad.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "swap" && argc == 5) return swap(argv[2], argv[3], std::strtol(argv[4], nullptr, 10));
  if (mode == "watch" && argc == 4) return watch(argv[2], argv[3]);
  std::fprintf(stderr, "usage: lane_swap_probe swap <manifest> <lane> <rounds> | watch <manifest> <stop>\n");
  return 2;
}
