# The switches of the build, and the flags that every target of the tree is
# built with.

option(HOSTNAME_PLATFORM_STANDINS "Build our stand-ins for the platform's support libraries" ON)
option(HOSTNAME_BUILD_TESTS "Build the sandboxed tests" ON)
# Off for an integrator, whose newer compiler may warn where ours does not;
# our own test command and CI turn it on (every configure in scripts/).
option(HOSTNAME_WERROR "Make every warning an error" OFF)
option(HOSTNAME_HARDENING "Build the library, the tool and the stand-ins with Debian's hardening flags" ON)
option(HOSTNAME_INSTALL_STANDINS "Install the platform stand-ins with the library" OFF)
option(HOSTNAME_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(HOSTNAME_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
option(HOSTNAME_BUILD_BENCH "Build the benchmark of the exported functions" OFF)
option(HOSTNAME_STAGES "Add every stage of the full run as a CTest test (the preset native does)" OFF)

# C++17 without extensions: what the library needs of a device's SDK (GCC 8
# or clang 10 and later).
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# An optimised build with its debug information unless another is asked for:
# the checked C library calls of the hardening need the optimiser.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "The build type" FORCE)
endif()

# Every target of this tree warns; with HOSTNAME_WERROR each warning is an error.
add_library(hostname_warnings INTERFACE)
target_compile_options(hostname_warnings INTERFACE -Wall -Wextra $<$<BOOL:${HOSTNAME_WERROR}>:-Werror>)

# Nothing of the folders the tree and its build lie in is compiled in: file
# names in macros and in the debug information are written relative to them
# (the build ID hashes them all), so the library and the tool are the same
# bytes from any build folder. The build folder may lie in the tree, so its
# map comes after the tree's: GCC takes the last map that matches, clang the
# longest.
foreach(folder IN ITEMS ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  add_compile_options(-fmacro-prefix-map=${folder}=. -fdebug-prefix-map=${folder}=.)
endforeach()
# The log names the library's source by its base name: __FILE__ of a file in
# src/ loses its folder, in this tree and in any build folder (GCC 8 and
# clang 10 have the option; __FILE_NAME__ is newer). Last, as the most
# specific map.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/src/=)

include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

if(HOSTNAME_SANITIZE)
  # Any finding ends the process, so a test with one fails.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
