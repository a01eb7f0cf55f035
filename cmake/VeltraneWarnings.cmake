# Warning and sanitizer flags shared by every target of the project.
add_library(veltrane_build_flags INTERFACE)
target_compile_options(veltrane_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(VELTRANE_WERROR)
  target_compile_options(veltrane_build_flags INTERFACE -Werror)
endif()
if(VELTRANE_SANITIZE)
  target_compile_options(veltrane_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(veltrane_build_flags INTERFACE -fsanitize=address,undefined)
endif()
