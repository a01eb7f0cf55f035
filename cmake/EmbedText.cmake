# veltrane_embed_text(<output.cpp> <namespace> <symbol> <input file>)
#
# Writes a source file that defines `extern const char* const <namespace>::<symbol>`
# holding the text of <input file>. The file is read when CMake configures;
# editing it re-runs the configuration.
function(veltrane_embed_text output namespace symbol input)
  file(READ "${input}" text)
  set(delim "embedded_text_")
  string(FIND "${text}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the raw-string delimiter")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from ${input}; edit that file instead.
namespace ${namespace} {
extern const char* const ${symbol};
const char* const ${symbol} = R\"${delim}(${text})${delim}\";
}  // namespace ${namespace}
" @ONLY)
endfunction()
