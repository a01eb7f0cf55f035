# Warning and sanitizer flags shared by every target of the project.
add_library(veltrane_build_flags INTERFACE)
target_compile_options(veltrane_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports impossible overlaps in std::string's memcpy at -O3 when a
# string is built from a literal plus a temporary (GCC bug 105329); the
# warning says nothing about our code there, so it stays off for that compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(veltrane_build_flags INTERFACE -Wno-restrict)
endif()
if(VELTRANE_WERROR)
  target_compile_options(veltrane_build_flags INTERFACE -Werror)
endif()
if(VELTRANE_SANITIZE)
  # Inline member functions (libstdc++'s templates among them) stay inside
  # each program: WebKitGTK's JavaScriptCore, built without RTTI, exports its
  # own copies of them, and a program of ours that exported its instrumented
  # copies would have them run in their place on JavaScriptCore's objects,
  # where UBSan's vptr check cannot read a type (a shared_ptr count released
  # from JSC::VM::~VM at a web view's teardown, say). So no suppression is
  # needed there, and every check of our own code stands
  # (tests/support/ubsan.supp).
  target_compile_options(veltrane_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -fvisibility-inlines-hidden)
  target_link_options(veltrane_build_flags INTERFACE -fsanitize=address,undefined)
endif()
# A sanitized test build that also builds the fuzz targets: the code they
# reach carries libFuzzer's coverage instrumentation as well, so that the
# targets link the very libraries the tests use and nothing compiles twice
# (directory options: the top CMakeLists.txt and tests/CMakeLists.txt).
if(VELTRANE_FUZZ_WITH_TESTS)
  if(NOT VELTRANE_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRANE_FUZZ_WITH_TESTS needs VELTRANE_SANITIZE and clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
endif()
if(VELTRANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRANE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(veltrane_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(veltrane_build_flags INTERFACE -fsanitize=address,undefined)
endif()
