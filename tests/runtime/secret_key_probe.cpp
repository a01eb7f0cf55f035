// Waits until the file named by its argument exists, then asks for the
// sealing key and prints it in hex (or the error). Several copies started at
// once race to create the key.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "services/secret.hpp"

int main(int argc, char** argv) {
  struct stat st {};
  while (argc > 1 && ::stat(argv[1], &st) != 0) ::usleep(200);
  auto key = veltrane::runtime::secret::aead_key();
  if (!key) {
    std::printf("error %s\n", key.error().c_str());
    return 1;
  }
  for (auto b : *key) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
