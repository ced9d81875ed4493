# Compiler settings shared by every target of the project.
add_library(vistagon_options INTERFACE)
target_include_directories(vistagon_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vistagon_options INTERFACE -Wall -Wextra)
if(VISTAGON_WERROR)
  target_compile_options(vistagon_options INTERFACE -Werror)
endif()
# Asio's coroutine support and Beast's compile times both like these.
target_compile_definitions(vistagon_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_ARRAY
  BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_ALLOW_DEPRECATED_HEADERS)

if(VISTAGON_SANITIZE)
  target_compile_options(vistagon_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vistagon_options INTERFACE -fsanitize=address,undefined)
endif()

if(VISTAGON_FUZZ)
  # clang 14 cannot emit the function-type check inside coroutine frames ("Cannot represent a difference across sections").
  target_compile_options(vistagon_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  target_link_options(vistagon_options INTERFACE -fsanitize=address,undefined)
endif()

# Collects the sources of one module folder; new files are picked up without editing CMake.
function(vistagon_collect_sources out_var)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${ARGN})
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()
