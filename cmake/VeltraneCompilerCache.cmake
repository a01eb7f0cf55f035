# Compiles through ccache when it is installed (VELTRANE_CCACHE=AUTO, the
# default), always (ON: a configure error without it) or never (OFF). A
# launcher given on the command line (CMAKE_CXX_COMPILER_LAUNCHER) is kept;
# when it is ccache itself, it gets the settings below too.
#
# The cache is the user's own (ccache's default folder, or CCACHE_DIR), so
# that every checkout of the project shares it: CI builds in a fresh clone at
# a path of its own after the builds of the work before it. For hits across
# checkouts the launcher sets, for this build only:
#   CCACHE_BASEDIR    the source tree, so that ccache hashes the paths under it
#                     (source files, include folders) relative to the build;
#   CCACHE_NOHASHDIR  the build folder's path stays out of the hash of objects
#                     with debug information (their compilation folder is
#                     then the one of the build that first made them).
# There are no precompiled headers: with GCC 12 those of GoogleTest and
# nlohmann/json saved no time at -O2 and little in the Debug build, and a
# rebuilt .gch differs byte for byte, which would make ccache miss every
# file that uses it.
set(VELTRANE_CCACHE AUTO CACHE STRING "Compile through ccache: AUTO (when installed), ON or OFF")
set_property(CACHE VELTRANE_CCACHE PROPERTY STRINGS AUTO ON OFF)

set(ccache_program "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(LENGTH CMAKE_CXX_COMPILER_LAUNCHER launcher_words)
  get_filename_component(launcher_name "${CMAKE_CXX_COMPILER_LAUNCHER}" NAME)
  if(launcher_words EQUAL 1 AND launcher_name STREQUAL "ccache")
    find_program(VELTRANE_CCACHE_PROGRAM ccache)
    set(ccache_program "${VELTRANE_CCACHE_PROGRAM}")
  endif()
elseif(NOT VELTRANE_CCACHE STREQUAL "OFF")
  find_program(VELTRANE_CCACHE_PROGRAM ccache)
  set(ccache_program "${VELTRANE_CCACHE_PROGRAM}")
  if(NOT ccache_program AND VELTRANE_CCACHE STREQUAL "ON")
    message(FATAL_ERROR "VELTRANE_CCACHE=ON but ccache is not installed (scripts/setup installs it)")
  endif()
endif()

if(ccache_program)
  find_program(VELTRANE_ENV_PROGRAM env)
  if(VELTRANE_ENV_PROGRAM)
    set(env_command "${VELTRANE_ENV_PROGRAM}")
  else()
    set(env_command "${CMAKE_COMMAND}" -E env)
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${env_command}
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    CCACHE_NOHASHDIR=1
    "${ccache_program}")
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  message(STATUS "Compiling through ${ccache_program}")
endif()
