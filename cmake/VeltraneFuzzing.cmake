# veltrane_add_fuzz(<name> LABEL <library> SOURCES <files...> LIBS <targets...>)
#
# A fuzz target is one file defining `LLVMFuzzerTestOneInput`, with its seed
# corpus in tests/fuzz/corpus/<name>/ (small files, kept in the repository;
# every crash input found becomes one of them, so it is replayed for ever).
#
# In an ordinary build the target is linked with a replay driver of our own
# and registered as the test `<name>_replay` (labels `<library>` and `unit`):
# every seed runs through the target's checks under the same compiler and
# sanitizers as the rest of the tests.
#
# In a fuzzing build (`-DVELTRANE_FUZZ=ON` with clang) the target is linked
# with libFuzzer, ASan and UBSan and registered as `<name>_fuzz` (labels
# `fuzz` and `<library>`): tests/support/fuzz-run runs it for
# VELTRANE_FUZZ_SECONDS (10 unless set) on a scratch copy of its corpus and
# keeps any crash input in <build>/fuzz-artifacts/<name>/. A sanitized test
# build with clang and `-DVELTRANE_FUZZ_WITH_TESTS=ON` does the same beside
# its tests, instead of the replays.
set(VELTRANE_FUZZ_CORPORA "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus")

if(VELTRANE_FUZZ OR VELTRANE_FUZZ_WITH_TESTS)
  set(VELTRANE_LIBFUZZER ON)
else()
  set(VELTRANE_LIBFUZZER OFF)
endif()
# In the sanitized build that builds the fuzz targets too, the test programs
# are compiled at -O0 and without libFuzzer's coverage instrumentation: the
# code under test keeps -Og (-O1 with clang) and the instrumentation, and a
# heavy test file took 18 s to compile where it took 33 s. Called once, at
# the top of tests/; its directories inherit it.
function(veltrane_test_programs_unfuzzed)
  if(VELTRANE_FUZZ_WITH_TESTS)
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
    list(APPEND options -O0)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()
# Its undoing, in a directory under tests/ whose code fuzzing reaches (the
# fuzz targets, whose files may hold the parser they fuzz from a header; the
# stand-in daemon's library, which its fuzz target reaches): the directory
# keeps the build's optimisation and libFuzzer's coverage instrumentation.
function(veltrane_code_under_fuzzing)
  if(VELTRANE_FUZZ_WITH_TESTS)
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options -O0)
    list(APPEND options -fsanitize=fuzzer-no-link)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()

if(VELTRANE_LIBFUZZER AND NOT TARGET veltrane_fuzz_targets)
  add_custom_target(veltrane_fuzz_targets)
endif()

function(veltrane_add_fuzz name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "veltrane_add_fuzz(${name}): LABEL is required")
  endif()
  set(corpus "${VELTRANE_FUZZ_CORPORA}/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "veltrane_add_fuzz(${name}): no seed corpus at ${corpus}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} veltrane_build_flags)
  target_compile_definitions(${name} PRIVATE
    VELTRANE_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(VELTRANE_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(veltrane_fuzz_targets ${name})
    add_test(NAME ${name}_fuzz
      COMMAND "${PROJECT_SOURCE_DIR}/tests/support/fuzz-run" $<TARGET_FILE:${name}>
              "${corpus}" "${CMAKE_BINARY_DIR}/fuzz-artifacts/${name}")
    set_tests_properties(${name}_fuzz PROPERTIES LABELS "fuzz;${ARG_LABEL}" TIMEOUT 7200)
  else()
    # The replay driver is compiled once, for every target of the build.
    if(NOT TARGET veltrane_fuzz_replay_main)
      add_library(veltrane_fuzz_replay_main OBJECT "${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp")
      target_link_libraries(veltrane_fuzz_replay_main PRIVATE veltrane_build_flags)
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:veltrane_fuzz_replay_main>)
    veltrane_label_targets(${name} ${ARG_LABEL} unit)
    add_test(NAME ${name}_replay
      COMMAND "${VELTRANE_TEST_WRAPPER}" $<TARGET_FILE:${name}> "${corpus}")
    set_tests_properties(${name}_replay PROPERTIES LABELS "${ARG_LABEL};unit" TIMEOUT 120)
  endif()
endfunction()
