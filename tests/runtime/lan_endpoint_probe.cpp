// Prints the LAN endpoint, for tests that run it in a network namespace of
// its own.
#include <cstdio>

#include "pairing.hpp"

int main() {
  std::puts(veltrane::runtime::rt_lan_endpoint().c_str());
  return 0;
}
