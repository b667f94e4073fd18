#!/usr/bin/env bash
# Builds everything and runs every test, each in its own throwaway sandbox.
source "$(dirname "$0")/setup.sh"

# A failing stage ends the run (set -e); each one that passes is counted for
# the closing line.
stages_passed=0
passed() { stages_passed=$((stages_passed + 1)); }

build_native
ctest --test-dir build --output-on-failure -j "$(nproc)"
passed

# --- Device architecture ---------------------------------------------------
# The same suite built for the device's 32-bit ARM, every test binary run
# through qemu-arm, then the device library's footprint.
source scripts/armhf.sh
armhf_started=$SECONDS
install_armhf_packages
build_armhf
ctest --test-dir build-armhf --output-on-failure -j "$(nproc)"
passed
scripts/footprint.sh build-armhf/libhostname.so
passed
echo "armhf stage: $((SECONDS - armhf_started)) s"
# What each exported function costs over its bare system calls, natively.
scripts/bench.sh
passed

# --- Integration: compilers, device build, packages ---------------------------
# GCC 11 and clang 14 with the native suite and GCC 11 for armhf; the
# README's device build and consumer commands against an armhf sysroot; the
# Debian packages (lintian, hardening-check, dpkg -i into a throwaway root).
scripts/compilers.sh
passed
scripts/device-build.sh
passed
scripts/packages.sh
passed

# --- Reliability: leaks, sanitizers, fuzzing ----------------------------------
# Each its own stage; the fuzz runs are short unless CI=true (see fuzz.sh).
scripts/check-leaks.sh
passed
scripts/check-sanitizers.sh
passed
scripts/fuzz.sh
passed

echo "stages: ${stages_passed} passed, 0 failed"
