// A line of /proc/locks as the folder lock reads it, on any text: it never
// crashes, a line that reads names a device and inode that read the same
// once written back in the kernel's form, and the holder it names is its
// own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/installer/fetch/folder_lock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fetch = veltrane::installer::fetch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line = fetch::parse_lock_line(text);
  if (!line) return 0;
  FUZZ_CHECK(!line->type.empty());
  char where[64];
  std::snprintf(where, sizeof where, "%02x:%02x:%llu", line->major, line->minor,
                static_cast<unsigned long long>(line->inode));
  const std::string written = std::string("1: ") + (line->waiting ? "-> " : "") + line->type + " ADVISORY WRITE " +
                              std::to_string(line->pid) + " " + where + " 0 EOF";
  const auto again = fetch::parse_lock_line(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->type == line->type && again->waiting == line->waiting && again->pid == line->pid &&
             again->major == line->major && again->minor == line->minor && again->inode == line->inode);
  // A line alone names its holder only when it holds a flock, by a pid of
  // this namespace; the holder named is its own, whether the file's device
  // is the line's or not.
  for (const std::uint32_t major : {line->major, line->major + 1}) {
    fetch::FlockHolders holders(major, line->minor, line->inode);
    holders.add(*line);
    const auto holder = holders.holder();
    FUZZ_CHECK(holder.has_value() == (!line->waiting && line->type == "FLOCK" && line->pid > 0));
    FUZZ_CHECK(!holder || *holder == line->pid);
  }
  return 0;
}
