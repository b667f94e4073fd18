#!/usr/bin/env bash
# The compiler matrix: the tree (library, tool, tests) built with -Werror by
# the oldest GCC Debian has (11) and by clang 14, each with the native suite,
# and cross-built for armhf by GCC 11. The newest GCC (Debian's default, 12)
# is the main native and armhf build of scripts/test.sh.
source "$(dirname "$0")/lib/setup.sh"
source scripts/lib/armhf.sh

install_packages g++-11 clang-14
install_armhf_packages
install_packages g++-11-arm-linux-gnueabihf

started=$SECONDS
# The soak's long runs show nothing a compiler changes; a tenth of them here.
export HOSTNAME_SOAK_CALLS=${HOSTNAME_SOAK_CALLS:-10000}
# build_and_test PRESET FOLDER: the preset's tree (in FOLDER) and its suite.
build_and_test() {
  local preset=$1 folder=$2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  # The suite's lines go to its log; a line here for every 50 tests done.
  ctest --test-dir "$folder" --output-on-failure -j "$(nproc)" | tee "$folder/ctest.log" |
    awk -v folder="$folder" '/^ *[0-9]+\/[0-9]+ Test/ && ++done % 50 == 0 {
      print folder ": " done " tests done"; fflush() }' ||
    { cat "$folder/ctest.log"; return 1; }
  grep "tests passed" "$folder/ctest.log"
}
build_and_test gcc-11 build-gcc11
echo "GCC 11: the suite passes"
build_and_test clang build-clang
echo "clang 14: the suite passes"

cmake --preset armhf-gcc-11 >/dev/null
cmake --build --preset armhf-gcc-11 -j "$(nproc)"
echo "GCC 11 for armhf: the tree builds"
echo "compiler stage: $((SECONDS - started)) s"
