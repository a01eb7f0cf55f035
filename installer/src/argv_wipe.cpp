#include "argv_wipe.hpp"

#include <cstring>
#include <string>

namespace veltrane::installer::entry {
namespace {

void wipe(char* text) {
  // A volatile walk, so that the compiler cannot drop stores to memory it
  // believes nobody reads again.
  const std::size_t length = std::strlen(text);
  volatile char* p = text;
  for (std::size_t i = 0; i < length; ++i) p[i] = '\0';
}

}  // namespace

int wipe_flag_values(int argc, char** argv, std::string_view flag) {
  int wiped = 0;
  const std::string joined = std::string(flag) + "=";
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    if (flag == argv[i]) {
      if (i + 1 < argc && argv[i + 1] != nullptr) {
        wipe(argv[++i]);
        ++wiped;
      }
    } else if (std::strncmp(argv[i], joined.c_str(), joined.size()) == 0) {
      wipe(argv[i] + joined.size());
      ++wiped;
    }
  }
  return wiped;
}

}  // namespace veltrane::installer::entry
