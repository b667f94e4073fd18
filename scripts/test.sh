#!/usr/bin/env bash
# scripts/test.sh [quick]: builds everything and runs every test, each in its
# own throwaway sandbox; CI runs it with no argument. `quick` is the loop of
# an edit: the native build and its suite (the library's, the tool's and the
# install tests), then stops.
#
# Every stage is a CTest test (CMakePresets.json, stages/CMakeLists.txt):
# this installs the Debian packages a fresh machine lacks (setup.sh), builds
# the preset native, runs its suite (ctest --preset native), then every later
# stage in order (ctest --preset stages), and prints each stage's time from
# the run itself and a closing line.
case "${1:-}" in
"" | quick) mode=${1:-full} ;;
*)
  echo "usage: scripts/test.sh [quick]" >&2
  exit 2
  ;;
esac
source "$(dirname "$0")/lib/setup.sh"

build_native
ctest --preset native -j "$(nproc)"
echo "stage native: passed in $SECONDS s"
if [ "$mode" = quick ]; then
  echo "quick: the native suite passed in $SECONDS s; scripts/test.sh runs every stage"
  exit 0
fi

# Each stage prints its own progress as it runs; CTest's line for each gives
# its time.
ctest --preset stages | tee build/stages.log
awk '/Test +#[0-9]+: stage\./ && / Passed / {
  sub(/.*: stage\./, ""); name = $1; time = $(NF - 1)
  printf "stage %s: passed in %d s\n", name, time + 0.5 }' build/stages.log | tee build/stage-times.log
passed=$(($(wc -l <build/stage-times.log) + 1))
echo "stages: ${passed} passed, 0 failed"
