#!/usr/bin/env bash
# scripts/test.sh [quick]: builds everything and runs every test, each in its
# own throwaway sandbox; CI runs it with no argument. `quick` is the loop of
# an edit: the native build and its suite (the library's, the tool's and the
# install tests), then stops.
case "${1:-}" in
"" | quick) mode=${1:-full} ;;
*)
  echo "usage: scripts/test.sh [quick]" >&2
  exit 2
  ;;
esac
source "$(dirname "$0")/setup.sh"

# A failing stage ends the run (set -e); each one that passes is counted for
# the closing line, with its time, so the figures come from the run itself.
stages_passed=0
stage_started=$SECONDS
passed() {
  stages_passed=$((stages_passed + 1))
  echo "stage $1: passed in $((SECONDS - stage_started)) s"
  stage_started=$SECONDS
}

build_native
ctest --test-dir build --output-on-failure -j "$(nproc)"
passed native
if [ "$mode" = quick ]; then
  echo "quick: the native suite passed in $SECONDS s; scripts/test.sh runs every stage"
  exit 0
fi

# --- Device architecture ---------------------------------------------------
# The same suite built for the device's 32-bit ARM, every test binary run
# through qemu-arm, then the device library's footprint.
source scripts/armhf.sh
install_armhf_packages
build_armhf
ctest --test-dir build-armhf --output-on-failure -j "$(nproc)"
passed armhf
scripts/footprint.sh build-armhf/libhostname.so
passed footprint
# What each exported function costs over its bare system calls, natively.
scripts/bench.sh
passed bench

# --- Integration: compilers, device build, packages ---------------------------
# GCC 11 and clang 14 with the native suite and GCC 11 for armhf; the
# README's device build and consumer commands against an armhf sysroot; the
# Debian packages (lintian, hardening-check, dpkg -i into a throwaway root).
scripts/compilers.sh
passed compilers
scripts/device-build.sh
passed device-build
scripts/packages.sh
passed packages

# --- Reliability: leaks, sanitizers, fuzzing ----------------------------------
# Each its own stage; the fuzz runs are short unless CI=true (see fuzz.sh).
scripts/check-leaks.sh
passed leaks
scripts/check-sanitizers.sh
passed sanitizers
scripts/fuzz.sh
passed fuzz

# --- On a real ARM kernel: the suite in a full-system guest, power cuts ------
# Debian's ARM kernel under qemu-system-arm: start-up and the armhf suite
# (build-armhf/), then power cuts of the guest while it applies names (100
# with CI=true, 20 otherwise), and of a careless writer that must be caught.
# Any torn or stray file the library leaves fails it (docs/testing.md,
# "On a real ARM kernel").
scripts/arm-guest.sh
passed arm-guest
scripts/power-cut.sh
passed power-cuts

echo "stages: ${stages_passed} passed, 0 failed"
