// Opens each argument (a sealed value without its "vtke:v1:" prefix) with
// the desktop program's own secret code and prints the plain text, one per
// line, or "error {code}".
#include <cstdio>

#include "services/secret.hpp"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto plain = veltrane::runtime::secret::decrypt(argv[i]);
    if (plain) {
      std::printf("%s\n", plain->c_str());
    } else {
      std::printf("error %s\n", plain.error().c_str());
      status = 1;
    }
  }
  return status;
}
