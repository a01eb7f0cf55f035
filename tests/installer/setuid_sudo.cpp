// A stand-in for sudo, installed setuid root by the unprivileged-path test:
// it records its call, sets SUDO_USER to the calling user, keeps PATH and the
// rest of the environment, becomes root for real and runs its arguments.
// Nothing else: no password, no policy. Lives only inside a test's folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const uid_t caller = ::getuid();
  if (::geteuid() != 0) {
    std::fprintf(stderr, "sudo stand-in: not installed setuid root\n");
    return 1;
  }
  const passwd* pw = ::getpwuid(caller);
  const std::string user = pw ? pw->pw_name : std::to_string(caller);
  ::setenv("SUDO_USER", user.c_str(), 1);
  ::setenv("SUDO_UID", std::to_string(caller).c_str(), 1);
  if (const char* log = std::getenv("STANDIN_SUDO_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "sudo uid=%u", static_cast<unsigned>(caller));
      for (int i = 1; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  if (::setgid(0) != 0 || ::setuid(0) != 0) return 1;
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
