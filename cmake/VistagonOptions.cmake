# Compiler settings shared by every target of the project.
add_library(vistagon_options INTERFACE)
target_include_directories(vistagon_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vistagon_options INTERFACE -Wall -Wextra)
# GCC 12 reports overlapping copies inside std::string at -O3 that cannot happen (GCC bugs 105329 and 105651), and
# uninitialized reads when a std::optional<std::string> inside a coroutine frame is copied (the release build of the
# television model's slideshow writes).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vistagon_options INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
endif()
# In a batch, a coroutine frame of one file can hold a lambda of another file's anonymous namespace: harmless, as
# the frame never leaves the batch, but GCC warns about it.
if(VISTAGON_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vistagon_options INTERFACE -Wno-subobject-linkage)
endif()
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
  # GCC's -fsanitize=undefined leaves out float-cast-overflow: a double converted to an integer that cannot hold it is
  # undefined all the same. Any finding stops the process, as a failed test does.
  target_compile_options(vistagon_options INTERFACE -fsanitize=address,undefined,float-cast-overflow
    -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(vistagon_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

if(VISTAGON_FUZZ)
  # clang 14 cannot emit -fsanitize=function checks for coroutines ("Cannot represent a difference across
  # sections"), and every Asio coroutine is one. Undefined behaviour stops the run, as it fails a test.
  # -O1 with line tables is libFuzzer's usual build: the same stack traces, in three quarters of the compile time
  # of -O2 with full debug information (given last, these win over the build type's flags).
  target_compile_options(vistagon_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -gline-tables-only)
  target_link_options(vistagon_options INTERFACE -fsanitize=address,undefined)
endif()

# For executables that tests start again and again: under the sanitizers they link at a fixed address, as the test
# executables do (tests/CMakeLists.txt), which saves a second of relocations at every start.
function(vistagon_starts_often target)
  if(VISTAGON_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# lld links the large sanitizer executables in a third of the default linker's CPU time, with the same result.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VISTAGON_HAS_LLD)
if(VISTAGON_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Collects the sources of one module folder; new files are picked up without editing CMake.
function(vistagon_collect_sources out_var)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${ARGN})
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()
