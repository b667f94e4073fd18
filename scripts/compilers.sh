#!/usr/bin/env bash
# The compiler matrix: the tree (library, tool, tests) built with -Werror by
# the oldest GCC Debian has (11) and by clang 14, each with the native suite,
# and cross-built for armhf by GCC 11. The newest GCC (Debian's default, 12)
# is the main native and armhf build of scripts/test.sh.
source "$(dirname "$0")/setup.sh"
source scripts/armhf.sh

install_packages g++-11 clang-14
install_armhf_packages
install_packages g++-11-arm-linux-gnueabihf

started=$SECONDS
# The soak's long runs show nothing a compiler changes; a tenth of them here.
export HOSTNAME_SOAK_CALLS=${HOSTNAME_SOAK_CALLS:-10000}
build_and_test() {
  local folder=$1
  shift
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTNAME_WERROR=ON "$@" >/dev/null
  cmake --build "$folder" -j "$(nproc)"
  # The suite's lines go to its log; a line here for every 50 tests done.
  ctest --test-dir "$folder" --output-on-failure -j "$(nproc)" | tee "$folder/ctest.log" |
    awk -v folder="$folder" '/^ *[0-9]+\/[0-9]+ Test/ && ++done % 50 == 0 {
      print folder ": " done " tests done"; fflush() }' ||
    { cat "$folder/ctest.log"; return 1; }
  grep "tests passed" "$folder/ctest.log"
}
build_and_test build-gcc11 -DCMAKE_C_COMPILER=gcc-11 -DCMAKE_CXX_COMPILER=g++-11
echo "GCC 11: the suite passes"
build_and_test build-clang -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
echo "clang 14: the suite passes"

[ -f build-armhf-gcc11/CMakeCache.txt ] ||
  cmake -S . -B build-armhf-gcc11 -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
    -DCMAKE_C_COMPILER=arm-linux-gnueabihf-gcc-11 -DCMAKE_CXX_COMPILER=arm-linux-gnueabihf-g++-11 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTNAME_WERROR=ON >/dev/null
cmake --build build-armhf-gcc11 -j "$(nproc)"
echo "GCC 11 for armhf: the tree builds"
echo "compiler stage: $((SECONDS - started)) s"
