# The libraries' files compile in unity units too: VELTRANE_UNITY_BATCH files
# to a unit, in the order of each target's sources, so that the standard
# headers, the JSON library and the toolkit's headers are read once per unit
# instead of once per file. -DVELTRANE_LIBRARY_UNITY=OFF compiles every file
# on its own.
#
# The files of a unit are one translation unit: a file's helpers meet the
# helpers of the other files of its library. Each library's
# `<library>.unity_names` test (label `unit` and the library's) reads its
# files with tests/support/unity-names.mjs, beside the library's headers: the
# functions a header declares are the library's own and may be overloaded
# across files; a file's own name that another file of the library declares
# where one could reach the other is a clash.
option(VELTRANE_LIBRARY_UNITY "Compile the files of each library in unity units" ON)
set(VELTRANE_UNITY_BATCH 8 CACHE STRING "Library files to a unity unit (0: all of a library's files in one)")

# The label of a library's check, by the folder it is in.
function(_veltrane_unity_label dir out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top STREQUAL "brisel" OR top STREQUAL "mcp" OR top STREQUAL "runtime" OR top STREQUAL "installer")
    set(${out} "${top}" PARENT_SCOPE)
  elseif(rel MATCHES "^tests/standin")
    set(${out} "local_runtime" PARENT_SCOPE)
  else()
    set(${out} "core" PARENT_SCOPE)
  endif()
endfunction()

function(_veltrane_unity_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _veltrane_unity_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# veltrane_unity_libraries(<folder>...): every static, shared or object
# library of more than one C++ file under the folders compiles in units; with
# `check`, each gets its names test.
function(veltrane_unity_libraries)
  cmake_parse_arguments(ARG "CHECK" "" "DIRS" ${ARGN})
  if(NOT VELTRANE_LIBRARY_UNITY)
    return()
  endif()
  foreach(dir IN LISTS ARG_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    _veltrane_unity_targets("${dir}" targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(unit_files "")
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_tree)
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
        # Files the build writes (embedded assets) are left to the compiler.
        if(in_tree EQUAL 0 AND NOT in_build EQUAL 0 AND path MATCHES "\\.cpp$")
          list(APPEND unit_files "${path}")
        endif()
      endforeach()
      list(LENGTH unit_files count)
      if(count LESS 2)
        continue()
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELTRANE_UNITY_BATCH})
      # GCC warns when a class of one file holds a type of another file's
      # anonymous namespace, as it would for a header included by several
      # files; a unit's files are each compiled once.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
      if(ARG_CHECK AND VELTRANE_NODE)
        file(GLOB_RECURSE headers "${source_dir}/*.hpp" "${source_dir}/*.h")
        list(FILTER headers EXCLUDE REGEX "/vendor/")
        _veltrane_unity_label("${source_dir}" label)
        add_test(NAME ${target}.unity_names
          COMMAND ${VELTRANE_NODE} ${PROJECT_SOURCE_DIR}/tests/support/unity-names.mjs ${headers} ${unit_files}
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(${target}.unity_names PROPERTIES LABELS "${label};unit" TIMEOUT 60)
      endif()
    endforeach()
  endforeach()
endfunction()
