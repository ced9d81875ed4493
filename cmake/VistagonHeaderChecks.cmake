# Every public header compiles on its own: one generated translation unit per header that includes it alone, compiled
# with its library's settings. The units build only when the HeaderChecks test asks for them (tests/CMakeLists.txt),
# and without the sanitizers or debug information, which would only slow them: they look at what a header includes
# and declares, and emit next to no code. A detail/ header is its folder's own, included by that folder's sources
# only, where it is compiled in their company anyway.
add_custom_target(vistagon_header_checks)

# Checks the public headers under `folder` (from the project's root) with the settings of `library`.
function(vistagon_header_checks library folder)
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER _headers EXCLUDE REGEX "/detail/")
  set(_units)
  foreach(_header ${_headers})
    set(_unit ${CMAKE_BINARY_DIR}/header-checks/${_header}.cpp)
    # Written only when it changes, so that a new configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_header}\"\n")
    list(APPEND _units ${_unit})
  endforeach()
  set(_target ${library}_header_checks)
  add_library(${_target} OBJECT EXCLUDE_FROM_ALL ${_units})
  target_link_libraries(${_target} PRIVATE ${library})
  set_target_properties(${_target} PROPERTIES UNITY_BUILD OFF)
  # Source options come after the target's and its libraries' options, so these win over the sanitizers'.
  set_source_files_properties(${_units} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all;-g0")
  add_dependencies(vistagon_header_checks ${_target})
endfunction()
