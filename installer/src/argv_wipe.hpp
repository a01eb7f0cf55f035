#pragma once
// Secrets given on the command line (--key provider=value) stay readable by
// every local user in /proc/<pid>/cmdline for as long as the process runs.
// The entry copies its arguments first and then overwrites those values in
// the process's own argument area, so that the copy is the only one left.
#include <string_view>

namespace veltrane::installer::entry {

// Overwrites with zero bytes every value of `flag` in argv[1..argc-1], found
// the way flag_values finds them: the whole argument after each argument
// equal to `flag` (that argument is not examined again), and the part after
// "=" of each argument "{flag}=...". The flag itself and every other
// argument stay as they are; the terminating zero of each string is kept,
// so the argument area keeps its length. Returns how many values it wiped.
int wipe_flag_values(int argc, char** argv, std::string_view flag);

}  // namespace veltrane::installer::entry
