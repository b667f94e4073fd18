#!/usr/bin/env bash
# scripts/stage.sh NAME: one stage of the full run, as the CTest test
# stage.NAME runs it (stages/CMakeLists.txt). The stages configure, build and
# run whole trees, for minutes: a plain `ctest` of the native tree skips them
# (exit 77); `ctest --preset stages` sets HOSTNAME_RUN_STAGES and runs them
# in order.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/stage.sh NAME}
if [ -z "${HOSTNAME_RUN_STAGES:-}" ]; then
  echo "stage $name: left out; ctest --preset stages runs it"
  exit 77
fi
case "$name" in
armhf)
  # The suite built for the device's 32-bit ARM, every test binary run
  # through qemu-arm.
  source scripts/setup.sh
  source scripts/armhf.sh
  install_armhf_packages
  build_armhf
  ctest --preset armhf -j "$(nproc)"
  ;;
footprint) exec scripts/footprint.sh build-armhf/libhostname.so ;;
bench) exec scripts/bench.sh ;;
compilers) exec scripts/compilers.sh ;;
device-build) exec scripts/device-build.sh ;;
packages) exec scripts/packages.sh ;;
leaks) exec scripts/check-leaks.sh ;;
sanitizers) exec scripts/check-sanitizers.sh ;;
fuzz) exec scripts/fuzz.sh ;;
arm-guest) exec scripts/arm-guest.sh ;;
crash-model) exec scripts/crash-model.sh ;;
crash-states) exec scripts/crash-states.sh ;;
power-cuts) exec scripts/power-cut.sh ;;
*)
  echo "scripts/stage.sh: no stage $name" >&2
  exit 2
  ;;
esac
