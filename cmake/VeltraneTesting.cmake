# veltrane_add_gtest(<name> LABEL <library> SOURCES <files...> LIBS <targets...>
#                    [DISPLAY] [INTEGRATION] [TIMEOUT <seconds>])
#
# TIMEOUT is 30 s unless given, and three times as long in a sanitized build.
#
# Tests without DISPLAY or INTEGRATION also carry the label `unit`: they need
# no display, no network namespace and no outside program (reference servers,
# nginx), and CI runs them again under the sanitizers.
# Builds one GoogleTest executable and registers each of its tests with CTest,
# labelled with the library it covers. Every test runs through
# tests/support/isolated-env, which gives it a fresh HOME, XDG_CONFIG_HOME,
# VELTRANE_STATE_DIR, VELTRANE_CONTROL_SOCKET and a loopback VELTRANE_RTT_TARGET,
# so no test touches the machine's real directories or dials out.
#
# Each label has a build target `veltrane_<label>_tests` that builds the test
# programs carrying it (`veltrane_unit_tests`, `veltrane_brisel_tests`, ...),
# with the helper programs their tests start, so that a build that runs only
# some labels builds only what they run. The fuzz targets' replays join the
# targets of their labels too (cmake/VeltraneFuzzing.cmake).
#
# A test program of several files compiles them in unity units
# (VELTRANE_TEST_UNITY_BATCH files to a unit, in the order of SOURCES; 0 puts
# all of a program's files in one unit), which takes much less time than one
# compile per file: each file's share of GoogleTest, the JSON library and the
# standard headers is read once per unit. Every file of a program must then
# compile beside every other file of it: see "Test files in unity units" in
# tests/README.md. A file that cannot is left out of the units with
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and compiles on its own. -DVELTRANE_TEST_UNITY=OFF compiles every file on
# its own.
include(GoogleTest)
find_package(GTest REQUIRED)

option(VELTRANE_TEST_UNITY "Compile the files of each test program in unity units" ON)
set(VELTRANE_TEST_UNITY_BATCH 8 CACHE STRING "Test files to a unity unit (0: all of a program's files in one)")

# Node runs the check of the names in each program's unity units.
find_program(VELTRANE_NODE node)

set(VELTRANE_TEST_WRAPPER "${PROJECT_SOURCE_DIR}/tests/support/isolated-env")

function(veltrane_add_gtest name)
  cmake_parse_arguments(ARG "DISPLAY;INTEGRATION" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "veltrane_add_gtest(${name}): LABEL is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 30)
  endif()
  # Under the sanitizers a test does the same work several times slower
  # (about ten times for some that move many megabytes), so its limit is
  # three times as long: a limit is there to stop a hang, not to time the
  # build.
  if(VELTRANE_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(labels ${ARG_LABEL})
  if(NOT ARG_DISPLAY AND NOT ARG_INTEGRATION)
    list(APPEND labels unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  list(LENGTH ARG_SOURCES source_count)
  if(VELTRANE_TEST_UNITY AND source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELTRANE_TEST_UNITY_BATCH})
    # GCC warns when a test class of an included file derives from a fixture
    # in that file's anonymous namespace, as it would for a header included by
    # several programs; a unit's files are each compiled once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    # No name declared by two of its files where one could bind to the
    # other's: a check of the sources, run with the program's tests.
    if(VELTRANE_NODE)
      set(unit_files "")
      foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path "${source}" ABSOLUTE)
        get_source_file_property(skip "${path}" SKIP_UNITY_BUILD_INCLUSION)
        string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_tree)
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
        # Files the build writes (embedded assets) are left to the compiler.
        if(NOT skip AND in_tree EQUAL 0 AND NOT in_build EQUAL 0 AND path MATCHES "\\.cpp$")
          list(APPEND unit_files "${path}")
        endif()
      endforeach()
      add_test(NAME ${name}.unity_names
        COMMAND ${VELTRANE_NODE} ${PROJECT_SOURCE_DIR}/tests/support/unity-names.mjs ${unit_files}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(${name}.unity_names PROPERTIES LABELS "${ARG_LABEL};unit" TIMEOUT 60)
    endif()
  endif()
  veltrane_label_targets(${name} ${labels})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        veltrane_build_flags)
  target_compile_definitions(${name} PRIVATE
    VELTRANE_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VELTRANE_TEST_WRAPPER}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Labels are set by a script of our own that CTest reads after the
  # discovered list: passed through gtest_discover_tests, a list of labels
  # would be split into separate properties.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# veltrane_label_targets(<target> <labels...>): <target> is built by the
# target `veltrane_<label>_tests` of each label.
set_property(GLOBAL PROPERTY VELTRANE_TEST_PROGRAMS "")
function(veltrane_label_targets target)
  foreach(label IN LISTS ARGN)
    if(NOT TARGET veltrane_${label}_tests)
      add_custom_target(veltrane_${label}_tests)
    endif()
    add_dependencies(veltrane_${label}_tests ${target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELTRANE_TEST_PROGRAMS ${target})
endfunction()

# A test program that is handed the path of another program of the build
# (a compile definition "$<TARGET_FILE:probe>") depends on it, whether or not
# its folder says so, so that building the test program alone is enough to
# run its tests. Runs once all folders are read.
function(_veltrane_add_test_program_dependencies)
  get_property(programs GLOBAL PROPERTY VELTRANE_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_target_property(definitions ${program} COMPILE_DEFINITIONS)
    if(NOT definitions)
      continue()
    endif()
    string(REGEX MATCHALL [[\$<TARGET_FILE:[^>]+>]] uses "${definitions}")
    foreach(use IN LISTS uses)
      string(REGEX REPLACE [[^\$<TARGET_FILE:(.+)>$]] [[\1]] used "${use}")
      if(TARGET "${used}" AND NOT used STREQUAL program)
        add_dependencies(${program} ${used})
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _veltrane_add_test_program_dependencies)
