# brisel_pack_assets(<output.cpp> NAMESPACE <ns> FUNCTION <name> ROOT <dir> FILES <file>...
#                    [ALIASES <path>=<file>...])
#
# Runs the build-time packer (brisel-pack) over the named page files below
# ROOT and writes <output.cpp>, which defines
# `brisel::AssetTable <ns>::<name>()`. Each file's key is "/" + its path
# relative to ROOT. Only the files listed are packed; editing one re-runs the
# packer. Each alias is a second key "/<path>" serving the stored body of a
# listed file; an alias of a file not listed stops the build. Add
# <output.cpp> to the sources of a target that links brisel_core.
function(brisel_pack_assets output)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;ROOT" "FILES;ALIASES" ${ARGN})
  if(NOT ARG_NAMESPACE OR NOT ARG_FUNCTION OR NOT ARG_ROOT OR NOT ARG_FILES)
    message(FATAL_ERROR "brisel_pack_assets(${output}): NAMESPACE, FUNCTION, ROOT and FILES are required")
  endif()
  set(deps)
  set(alias_args)
  foreach(alias IN LISTS ARG_ALIASES)
    list(APPEND alias_args --alias "${alias}")
  endforeach()
  foreach(file IN LISTS ARG_FILES)
    list(APPEND deps "${ARG_ROOT}/${file}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND brisel-pack --root "${ARG_ROOT}" --out "${output}"
            --namespace "${ARG_NAMESPACE}" --function "${ARG_FUNCTION}" ${alias_args} ${ARG_FILES}
    DEPENDS brisel-pack ${deps}
    COMMENT "Packing ${ARG_NAMESPACE} assets"
    VERBATIM)
endfunction()

# brisel_embed_icon(<output.cpp> IMAGE <file> WIDTH <w> HEIGHT <h> NAMESPACE <ns> FUNCTION <name>)
#
# Decodes IMAGE at build time (brisel-icon) into <output.cpp>, which defines
# `brisel::Icon <ns>::<name>()` holding W x H pixels of 8-bit RGBA.
function(brisel_embed_icon output)
  cmake_parse_arguments(ARG "" "IMAGE;WIDTH;HEIGHT;NAMESPACE;FUNCTION" "" ${ARGN})
  add_custom_command(
    OUTPUT "${output}"
    COMMAND brisel-icon "${ARG_IMAGE}" ${ARG_WIDTH} ${ARG_HEIGHT} "${output}" "${ARG_NAMESPACE}" "${ARG_FUNCTION}"
    DEPENDS brisel-icon "${ARG_IMAGE}"
    COMMENT "Decoding ${ARG_IMAGE}"
    VERBATIM)
endfunction()
